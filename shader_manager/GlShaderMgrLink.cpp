// Compiling the loaded blocks and linking them into one program object.
#include "GlShaderMgr.h"
#include "compile_log.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <iostream>

std::vector<GLuint> GlShaderMgr::ProgramList;

namespace {

using ShdrInfo = GlShaderMgr::ShdrInfo;

// The last program that was made and failed to link. Start-up leaves it be; a fresh build
// deletes it, so that a failed build leaves no object behind.
GLuint unlinkedProgram = 0;

// Why the last shader that failed did so: its compile log, or none when OpenGL made no
// shader object. Kept for the problem it is told as.
std::string failedCompileLog;
bool failedNotAShader = false;

// The first step to fail tells the problem; a later one follows from it.
void noteProblem(std::size_t line, std::string text) {
    if (GlShaderMgr::FirstProblem.text.empty()) {
        GlShaderMgr::FirstProblem = {line, std::move(text)};
    }
}

// A compiler counts the block's lines from 1, and its text starts on the line after its
// opening line. A log in a form not known here still names the block.
GlShaderMgr::Problem compileProblem(const ShdrInfo& record) {
    if (failedNotAShader) {
        return {record.openingLine, "Not a shader! Possibly an allocation error."};
    }
    if (const auto error = firstCompileLogError(failedCompileLog)) {
        return {record.openingLine + error->line, error->text};
    }
    return {record.openingLine, "error compiling " + record.blockName};
}

// A link log's first line says the most; the rest goes to standard error.
std::string firstLine(std::string_view log) {
    const std::size_t start = log.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return {};
    }
    log.remove_prefix(start);
    std::string_view line = log.substr(0, log.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// glShaderSource takes lengths as GLint; a text too long for one is handed over in pieces,
// which OpenGL joins again.
void setShaderSource(GLuint shader, const std::string& text) {
    constexpr std::size_t maxPiece = INT_MAX;
    std::vector<const GLchar*> pieces;
    std::vector<GLint> lengths;
    std::size_t offset = 0;
    do {
        const std::size_t size = text.size() - offset < maxPiece ? text.size() - offset : maxPiece;
        pieces.push_back(text.data() + offset);
        lengths.push_back(static_cast<GLint>(size));
        offset += size;
    } while (offset < text.size());
    glShaderSource(shader, static_cast<GLsizei>(pieces.size()), pieces.data(), lengths.data());
}

// Sized to what OpenGL says the log needs, plus the terminating NUL. getLength and getLog
// are the shader or the program variants of the two queries.
template <class GetLength, class GetLog>
std::vector<GLchar> infoLog(GLuint object, GetLength getLength, GetLog getLog) {
    GLint length = 0;
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    length = length > 0 ? length : 0;
    std::vector<GLchar> log(static_cast<std::size_t>(length) + 1, '\0');
    getLog(object, length, nullptr, log.data());
    log[static_cast<std::size_t>(length)] = '\0';
    return log;
}

std::vector<GLchar> shaderInfoLog(GLuint shader) {
    return infoLog(shader, glGetShaderiv, glGetShaderInfoLog);
}

std::vector<GLchar> programInfoLog(GLuint program) {
    return infoLog(program, glGetProgramiv, glGetProgramInfoLog);
}

bool compiled(GLuint shader) {
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

// Linking no longer needs the texts or the shader objects; attached shaders are only
// flagged for deletion and the program stays usable.
void releaseCompiledBlocks() {
    for (ShdrInfo& record : GlShaderMgr::ShaderInfoList) {
        std::string().swap(record.sourceCode);
        if (glIsShader(record.shaderObject) == GL_TRUE) {
            glDeleteShader(record.shaderObject);
            record.shaderObject = 0;
        }
    }
}

// What a build that stopped or failed holds: the shader objects of its records (a compile
// error or a code block stops it before the clean-up) and a program that did not link.
void discardLeftovers() {
    for (ShdrInfo& record : GlShaderMgr::ShaderInfoList) {
        std::string().swap(record.sourceCode);
        if (record.shaderObject != 0 && glIsShader(record.shaderObject) == GL_TRUE) {
            glDeleteShader(record.shaderObject);
        }
        record.shaderObject = 0;
    }
    if (unlinkedProgram != 0 && glIsProgram(unlinkedProgram) == GL_TRUE) {
        glDeleteProgram(unlinkedProgram);
    }
    unlinkedProgram = 0;
}

} // namespace

GLuint GlShaderMgr::BuildFreshProgram(const std::string& fileName) {
    // A new set of records: the block names of the previous file are no duplicates.
    discardLeftovers();
    ShaderInfoList.clear();
    // Both steps run whatever the first returned, as at start-up, so the messages are the same.
    const bool loaded = LoadShaderSource(fileName);
    const GLuint program = CompileAndLinkAll();
    if (loaded && program != 0) {
        return program;
    }
    // A file with a format error is refused even when the blocks before the error linked.
    DeleteProgram(program);
    discardLeftovers();
    return 0;
}

void GlShaderMgr::DeleteProgram(GLuint program) {
    if (program == 0) {
        return;
    }
    glDeleteProgram(program);
    ProgramList.erase(std::remove(ProgramList.begin(), ProgramList.end(), program),
                      ProgramList.end());
}

GLuint GlShaderMgr::CompileAndLinkAll() {
    if (ShaderInfoList.empty()) {
        std::cerr << "GlShaderMgr::CompileAndLinkAll: No shaders to compile." << std::endl;
        noteProblem(0, "No shaders to compile.");
        return 0;
    }
    std::vector<GLuint> toLink;
    for (ShdrInfo& record : ShaderInfoList) {
        if (record.shaderObject != 0) {
            continue;
        }
        if (record.shaderType == 3) {
            std::cerr << "GlShaderMgr::CompileAndLinkAll: Cannot compile a code block."
                      << std::endl;
            noteProblem(record.openingLine, "Cannot compile a code block.");
            return 0;
        }
        assert(record.shaderType >= 0 && record.shaderType < 3);
        record.shaderObject = glCreateShader(ShaderTypeCodes[record.shaderType]);
        setShaderSource(record.shaderObject, record.sourceCode);
        glCompileShader(record.shaderObject);
        if (check_compilation_succeeded(record.shaderObject) == 0) {
            std::fprintf(stderr, "    Above error from compiling %s.\n", record.blockName.c_str());
            GlShaderMgr::Problem problem = compileProblem(record);
            noteProblem(problem.line, std::move(problem.text));
            return 0;
        }
        toLink.push_back(record.shaderObject);
    }
    const GLuint program = link_shader_program(static_cast<int>(toLink.size()), toLink.data());
    releaseCompiledBlocks();
    return program;
}

GLuint GlShaderMgr::check_compilation_succeeded(GLuint shader) {
    if (glIsShader(shader) != GL_TRUE) {
        std::fprintf(stderr,
                     "GlShaderMgr compilation: Not a shader! Possibly an allocation error.\n");
        failedNotAShader = true;
        return 0;
    }
    if (compiled(shader)) {
        return shader;
    }
    const std::vector<GLchar> log = shaderInfoLog(shader);
    std::fprintf(stderr, "GlShaderMgr compilation::Shader compilation failed!\n%s\n", log.data());
    failedNotAShader = false;
    failedCompileLog.assign(log.data());
    return 0;
}

bool GlShaderMgr::check_ok_to_link(int count, const GLuint* shaders) {
    std::vector<GLint> typesSeen;
    for (int i = 0; i < count; ++i) {
        if (glIsShader(shaders[i]) != GL_TRUE || !compiled(shaders[i])) {
            std::fprintf(
                stderr,
                "GlShaderMgr::check_ok_to_link: Shader is not valid or did not compile. \n");
            noteProblem(0, "Shader is not valid or did not compile.");
            return false;
        }
        GLint type = 0;
        glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
        for (GLint seen : typesSeen) {
            if (seen == type) {
                std::fprintf(stderr, "GlShaderMgr::check_ok_to_link: Cannot link with two shaders "
                                     "of the same type!\n");
                noteProblem(0, "Cannot link with two shaders of the same type!");
                return false;
            }
        }
        typesSeen.push_back(type);
    }
    return true;
}

GLuint GlShaderMgr::link_shader_program(int count, const GLuint* shaders) {
    if (!check_ok_to_link(count, shaders)) {
        return 0;
    }
    const GLuint program = glCreateProgram();
    for (int i = 0; i < count; ++i) {
        glAttachShader(program, shaders[i]);
    }
    glLinkProgram(program);
    if (glIsProgram(program) != GL_TRUE) {
        std::fprintf(stderr,
                     "GlShaderMgr linking: Not a shader program! Possibly an allocation error.\n");
        noteProblem(0, "Not a shader program! Possibly an allocation error.");
        return 0;
    }
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        const std::vector<GLchar> log = programInfoLog(program);
        std::fprintf(stderr, "GlShaderMgr linking: Shader program link failed!\n%s\n", log.data());
        unlinkedProgram = program;
        const std::string first = firstLine(log.data());
        noteProblem(0, first.empty() ? "Shader program link failed!" : first);
        return 0;
    }
    ProgramList.push_back(program);
    return program;
}
