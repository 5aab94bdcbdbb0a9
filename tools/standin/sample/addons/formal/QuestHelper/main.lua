-- 任务助手 1.0
-- 任务追踪与地图标记
local VERSION = "1.0"
return VERSION
