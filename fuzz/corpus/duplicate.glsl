#beginglsl	GeometryShaderA extra words
body
#endglslx
#beginglsl geometryshader A
