-- 首领计时 2.3
-- 首领技能倒计时与语音提醒
local VERSION = "2.3"
return VERSION
