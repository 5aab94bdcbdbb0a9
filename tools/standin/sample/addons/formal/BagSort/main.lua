-- 背包整理 2.5
-- 一键整理背包与仓库
local VERSION = "2.5"
return VERSION
