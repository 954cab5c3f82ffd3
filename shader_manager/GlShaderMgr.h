// The shader manager: reads a block-structured shader file and builds one program from it.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Static members only: the manager is the one set of tables and lists of the program. They
// are not guarded: a program uses them from one thread at a time (Stitchline's rule is in
// Stitchline/shader_reload.cpp).
class GlShaderMgr {
  public:
    GlShaderMgr() = delete;

    // One code block of the shader file.
    struct ShdrInfo {
        int32_t shaderType = 0; // index into ShaderTypeNames
        std::string blockName;
        std::string sourceCode; // each source line followed by '\n'
        GLuint shaderObject = 0;
        // The file's line of the block's opening line. A compiler counts the block's lines
        // from 1, and the block's text starts on the line after this one.
        std::size_t openingLine = 0;
    };

    // The first problem met by the last load and build of a shader file, short enough for a
    // window title: the file's line it is on (0 when there is none) and what it is. Empty
    // text when the file loaded and built. LoadShaderSource empties it; each step that
    // reports a failure sets it unless an earlier one has.
    struct Problem {
        std::size_t line = 0;
        std::string text;
    };
    static Problem FirstProblem;

    // Indexed by ShdrInfo::shaderType; index 3 is a code block, which has no stage.
    static constexpr std::array<std::string_view, 4> ShaderTypeNames{
        "vertexshader", "fragmentshader", "geometryshader", "codeblock"};
    static constexpr std::array<GLenum, 3> ShaderTypeCodes{GL_VERTEX_SHADER, GL_FRAGMENT_SHADER,
                                                           GL_GEOMETRY_SHADER};

    // Every block read so far, over all loads, in file order.
    static std::vector<ShdrInfo> ShaderInfoList;
    // Every program that linked, in the order made.
    static std::vector<GLuint> ProgramList;

    // Appends the file's blocks to ShaderInfoList. False, after its messages on standard
    // error, when the file cannot be opened, breaks the format or holds no block.
    static bool LoadShaderSource(const std::string& fileName);
    // Lower-cases typeName in place and appends a record for it, unless the type is unknown
    // or the name is taken; then it prints why and returns false.
    static bool AllocateShdrInfo(std::string& typeName, const std::string& blockName);

    // Compiles every record that holds no shader object yet and links them into a new
    // program; 0 when nothing was linked. Releases the shaders and texts afterwards.
    static GLuint CompileAndLinkAll();

    // Reads fileName into a fresh ShaderInfoList and builds it as start-up does, with the same
    // messages. The new program; or 0 when the file or its build failed, and then nothing
    // made for it (shader objects, a program that did not link) is left.
    static GLuint BuildFreshProgram(const std::string& fileName);
    // Deletes a program this manager made and takes it off ProgramList; 0 is none.
    static void DeleteProgram(GLuint program);

  private:
    // The tests drive the steps below one by one.
    friend struct GlShaderMgrTestAccess;

    static GLuint link_shader_program(int count, const GLuint* shaders);
    static bool check_ok_to_link(int count, const GLuint* shaders);
    static GLuint check_compilation_succeeded(GLuint shader);
};
