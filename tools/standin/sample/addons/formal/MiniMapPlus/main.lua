-- 小地图增强 2.0
-- 小地图坐标与采集点显示
local VERSION = "2.0"
return VERSION
