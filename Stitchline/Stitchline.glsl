// Stitchline's shaders. The drawing program's blocks are added with the shader manager.
