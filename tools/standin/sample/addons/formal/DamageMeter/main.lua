-- 伤害统计 4.1
-- 战斗伤害与治疗统计
local VERSION = "4.1"
return VERSION
