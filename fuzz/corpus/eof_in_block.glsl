#beginglsl vertexshader A
no end