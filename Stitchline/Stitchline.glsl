Stitchline's shaders, read from the working directory at start-up.

Layout: each GLSL block starts with a line "#beginglsl <type> <name>" and ends with a
line "#endglsl". The type is vertexshader, fragmentshader, geometryshader or codeblock
(any letter case); names must differ. Lines outside blocks, like these, are ignored.
All blocks are compiled and linked into the one program the dots are drawn with.

The program feeds each point's position to attribute 0 (two floats, already in
normalised device coordinates) and the colour to attribute 1 (three floats, a constant
attribute value). GLSL 1.30 with explicit locations keeps this working on OpenGL 3.0.

#beginglsl vertexshader dotVertex
#version 130
#extension GL_ARB_explicit_attrib_location : require
layout(location = 0) in vec2 vertPos;
layout(location = 1) in vec3 vertColor;
out vec3 theColor;
void main()
{
    gl_Position = vec4(vertPos, 0.0, 1.0);
    theColor = vertColor;
}
#endglsl

#beginglsl fragmentshader dotFragment
#version 130
#extension GL_ARB_explicit_attrib_location : require
in vec3 theColor;
layout(location = 0) out vec4 fragColor;
void main()
{
    fragColor = vec4(theColor, 1.0);
}
#endglsl
