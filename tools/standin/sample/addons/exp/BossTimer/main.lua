-- 首领计时 2.4
-- 首领技能倒计时与语音提醒
local VERSION = "2.4"
return VERSION
