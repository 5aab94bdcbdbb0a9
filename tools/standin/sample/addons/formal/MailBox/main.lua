-- 邮件助手 1.2
-- 批量收取邮件附件
local VERSION = "1.2"
return VERSION
