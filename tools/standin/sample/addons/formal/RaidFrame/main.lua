-- 团队面板 1.8
-- 可拖动的团队血条面板
local VERSION = "1.8"
return VERSION
