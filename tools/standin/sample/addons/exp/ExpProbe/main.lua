-- ExpProbe 0.1
return true
