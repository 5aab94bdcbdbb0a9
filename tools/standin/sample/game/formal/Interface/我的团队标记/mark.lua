-- 团队标记
return {}
