Two blocks, as the program ships them.
#beginglsl vertexshader A
#version 130
in vec2 p;
void main() { gl_Position = vec4(p, 0.0, 1.0); }
#endglsl

#beginglsl FragmentShader B
out vec4 c;
void main() { c = vec4(1.0); }
#endglsl
