-- 宏命令库 1.0
-- 常用宏命令合集
local VERSION = "1.0"
return VERSION
