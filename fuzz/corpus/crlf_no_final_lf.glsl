note
#beginglsl vertexshader A
  line one

#endglsl
#beginglsl codeblock C
#endglsl