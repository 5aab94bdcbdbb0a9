-- Íæ¼Ò±Ê¼Ç
return {}
