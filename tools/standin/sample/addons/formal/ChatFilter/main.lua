-- 聊天过滤 1.4
-- 屏蔽广告/刷屏信息
local VERSION = "1.4"
return VERSION
