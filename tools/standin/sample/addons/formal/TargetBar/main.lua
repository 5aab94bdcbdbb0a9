-- 目标血条 1.1
-- 显示目标与目标的目标
local VERSION = "1.1"
return VERSION
