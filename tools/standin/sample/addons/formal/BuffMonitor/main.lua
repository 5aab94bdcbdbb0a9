-- 增益监控 3.2
-- 监控自身与目标的增益效果
local VERSION = "3.2"
return VERSION
