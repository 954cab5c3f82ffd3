// For the tests only: the manager's private steps, one by one.
#pragma once

#include "GlShaderMgr.h"

// The one definition of the manager's friend; every program that needs it includes this.
struct GlShaderMgrTestAccess {
    static GLuint link(int count, const GLuint* shaders) {
        return GlShaderMgr::link_shader_program(count, shaders);
    }
    static bool okToLink(int count, const GLuint* shaders) {
        return GlShaderMgr::check_ok_to_link(count, shaders);
    }
    static GLuint compiled(GLuint shader) {
        return GlShaderMgr::check_compilation_succeeded(shader);
    }
};
