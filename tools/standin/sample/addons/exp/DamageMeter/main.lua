-- 伤害统计 4.2
-- 战斗伤害与治疗统计
local VERSION = "4.2"
return VERSION
