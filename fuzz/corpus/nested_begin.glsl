#beginglsl vertexshader A
x
#beginglsl fragmentshader B
