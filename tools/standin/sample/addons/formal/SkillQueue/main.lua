-- 技能连招 0.9
-- 技能释放队列与提示
local VERSION = "0.9"
return VERSION
