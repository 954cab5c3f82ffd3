#beginglslvertexshader A
#beginglsl PÉxelShader B
