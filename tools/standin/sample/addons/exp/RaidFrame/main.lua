-- 团队面板 1.9
-- 可拖动的团队血条面板
local VERSION = "1.9"
return VERSION
