// Compiling and linking the loaded blocks against a real context, read back from OpenGL.
#include "GlShaderMgr.h"
#include "GlShaderMgrTestAccess.h"
#include "capture.h"
#include "gl_context.h"
#include "tree_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Access = GlShaderMgrTestAccess;
using ShdrInfo = GlShaderMgr::ShdrInfo;

// The sources come in two sets that must not be mixed. The 130 pair meets in `colour`; in the 150
// set the vertex shader writes `vColour`, which the geometry shader takes as an array and passes
// on as `colour`. Renaming one side of such a pair breaks the link, not the compile.
const char* const vertex130 =
    "#version 130\n"
    "in vec2 pos;\n"
    "out vec3 colour;\n"
    "void main() { gl_Position = vec4(pos, 0.0, 1.0); colour = vec3(1.0); }\n";
const char* const fragment130 = "#version 130\n"
                                "in vec3 colour;\n"
                                "out vec4 fragColor;\n"
                                "void main() { fragColor = vec4(colour, 1.0); }\n";
const char* const vertex150 =
    "#version 150\n"
    "in vec2 pos;\n"
    "out vec3 vColour;\n"
    "void main() { gl_Position = vec4(pos, 0.0, 1.0); vColour = vec3(1.0); }\n";
const char* const geometry150 = "#version 150\n"
                                "layout(points) in;\n"
                                "layout(points, max_vertices = 1) out;\n"
                                "in vec3 vColour[];\n"
                                "out vec3 colour;\n"
                                "void main() {\n"
                                "    gl_Position = gl_in[0].gl_Position;\n"
                                "    colour = vColour[0];\n"
                                "    EmitVertex();\n"
                                "}\n";
const char* const fragment150 = "#version 150\n"
                                "in vec3 colour;\n"
                                "out vec4 fragColor;\n"
                                "void main() { fragColor = vec4(colour, 1.0); }\n";
const char* const notGlsl = "#version 130\nvoid main() { this is not glsl }\n";
// Compiles alone; links with nothing that feeds it a vec3.
const char* const vertexVec2Colour =
    "#version 130\n"
    "in vec2 pos;\n"
    "out vec2 colour;\n"
    "void main() { gl_Position = vec4(pos, 0.0, 1.0); colour = pos; }\n";

// The expected messages are compared exactly, so punctuation and newlines count. Those for a
// failed compile or link are only the head of the output: the driver's log and a newline follow.
const std::string noShaders = "GlShaderMgr::CompileAndLinkAll: No shaders to compile.\n";
const std::string codeBlock = "GlShaderMgr::CompileAndLinkAll: Cannot compile a code block.\n";
const std::string compileFailed = "GlShaderMgr compilation::Shader compilation failed!\n";
const std::string notAShader =
    "GlShaderMgr compilation: Not a shader! Possibly an allocation error.\n";
// The blank before the newline is part of the expected text.
const std::string notValid =
    "GlShaderMgr::check_ok_to_link: Shader is not valid or did not compile. \n";
const std::string sameType =
    "GlShaderMgr::check_ok_to_link: Cannot link with two shaders of the same type!\n";
const std::string linkFailed = "GlShaderMgr linking: Shader program link failed!\n";

// The driver's own log, read independently of the code under test.
template <class GetLength, class GetLog>
std::string infoLog(GLuint object, GetLength getLength, GetLog getLog) {
    // Stays 0 if the query is refused. The buffer then still gets one character, so the call below
    // has somewhere to write its terminator and the result is empty.
    GLint length = 0;
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    getLog(object, static_cast<GLsizei>(log.size()), nullptr, log.data());
    // The reported length counts the terminating null: a length of 20 gives 19 characters of log.
    // If no null is found, find returns npos and min keeps the full size.
    log.resize(std::min(log.size(), log.find('\0')));
    return log;
}

std::string shaderLog(GLuint shader) { return infoLog(shader, glGetShaderiv, glGetShaderInfoLog); }

std::string programLog(GLuint program) {
    return infoLog(program, glGetProgramiv, glGetProgramInfoLog);
}

GLint shaderParam(GLuint shader, GLenum name) {
    // OpenGL writes nothing when it refuses a query, and -1 equals neither GL_TRUE nor GL_FALSE,
    // so a bad name cannot pass for an answer.
    GLint value = -1;
    glGetShaderiv(shader, name, &value);
    return value;
}

GLint programParam(GLuint program, GLenum name) {
    GLint value = -1;
    glGetProgramiv(program, name, &value);
    return value;
}

std::vector<GLuint> attachedShaders(GLuint program) {
    // Room for eight names; count then cuts the vector to those really written, or to none if the
    // query is refused.
    std::vector<GLuint> shaders(8, 0);
    GLsizei count = 0;
    glGetAttachedShaders(program, static_cast<GLsizei>(shaders.size()), &count, shaders.data());
    shaders.resize(static_cast<std::size_t>(count));
    return shaders;
}

// Returns the shader whether or not it compiled, so that tests can also get hold of failed ones.
// The caller has to see to its deletion, through extraObjects or through a record's shaderObject.
GLuint compiledShader(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The lists in GlShaderMgr are static and outlive a test, so this fixture empties them before and
// after. A typical test fills ShaderInfoList with add, runs CompileAndLinkAll, then compares the
// returned program, the text on stream 2, the records left behind and the state of the OpenGL
// objects themselves.
class ShaderCompileGLTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        GlShaderMgr::ShaderInfoList.clear();
        GlShaderMgr::ProgramList.clear();
    }
    void TearDown() override {
        for (GLuint program : GlShaderMgr::ProgramList) {
            // A test may have deleted a listed program already, and deleting an unknown name would
            // raise an OpenGL error.
            if (glIsProgram(program) == GL_TRUE) {
                glDeleteProgram(program);
            }
        }
        // A run that stops at a bad block leaves shader objects in the records, so they are freed
        // here.
        for (const ShdrInfo& record : GlShaderMgr::ShaderInfoList) {
            if (record.shaderObject != 0 && glIsShader(record.shaderObject) == GL_TRUE) {
                glDeleteShader(record.shaderObject);
            }
        }
        // Holds programs and shaders mixed, and may repeat a name freed above. Both kinds share
        // one set of names, so asking OpenGL settles which delete call fits, or that none does.
        for (GLuint object : extraObjects) {
            if (glIsProgram(object) == GL_TRUE) {
                glDeleteProgram(object);
            } else if (glIsShader(object) == GL_TRUE) {
                glDeleteShader(object);
            }
        }
        GlShaderMgr::ShaderInfoList.clear();
        GlShaderMgr::ProgramList.clear();
        // The base goes last, so that the deletes above come before whatever it does to the
        // context.
        GlTest::TearDown();
    }

    // As the tests use them, types 0, 1 and 2 are compiled as vertex, fragment and geometry
    // shaders, while 3 is a code block that cannot be compiled. A non-zero object marks a record
    // that already has its shader.
    void add(int32_t type, const char* name, const char* source, GLuint object = 0) {
        GlShaderMgr::ShaderInfoList.push_back(ShdrInfo{type, name, source, object});
    }
    // Uses at, so an index past the list throws instead of reading stray memory.
    const ShdrInfo& record(std::size_t i) const { return GlShaderMgr::ShaderInfoList.at(i); }

    // Every record keeps its type and name only.
    void expectReleased(const std::vector<std::pair<int32_t, std::string>>& kept) {
        // Stops before the loop could index past the list. An ASSERT inside a helper leaves only
        // the helper, so the calling test goes on.
        ASSERT_EQ(GlShaderMgr::ShaderInfoList.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            EXPECT_EQ(record(i).shaderType, kept[i].first);
            EXPECT_EQ(record(i).blockName, kept[i].second);
            EXPECT_EQ(record(i).sourceCode, "");
            EXPECT_EQ(record(i).shaderObject, 0u);
        }
    }

    // Objects that neither a record nor ProgramList accounts for. Register them before the first
    // ASSERT that could end the test, so TearDown still finds them.
    std::vector<GLuint> extraObjects;
};

TEST_F(ShaderCompileGLTest, VertexAndFragmentLinkIntoOneProgramAndTheirShadersAreReleased) {
    add(0, "vert", vertex130);
    add(1, "frag", fragment130);
    CapturedStream err(2);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    EXPECT_EQ(err.text(), "");
    ASSERT_NE(program, 0u);
    EXPECT_EQ(programParam(program, GL_LINK_STATUS), GL_TRUE);
    EXPECT_EQ(GlShaderMgr::ProgramList, std::vector<GLuint>{program});
    expectReleased({{0, "vert"}, {1, "frag"}});

    // Still attached, so only flagged for deletion; they go with the program.
    const std::vector<GLuint> shaders = attachedShaders(program);
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(shaders.size(), 2u);
    for (GLuint shader : shaders) {
        EXPECT_EQ(shaderParam(shader, GL_DELETE_STATUS), GL_TRUE);
    }
    EXPECT_EQ(shaderParam(shaders[0], GL_SHADER_TYPE), GL_VERTEX_SHADER);
    EXPECT_EQ(shaderParam(shaders[1], GL_SHADER_TYPE), GL_FRAGMENT_SHADER);
    // The program is not in use, so it goes at once and takes its flagged shaders along. Its name
    // stays in ProgramList, which is why TearDown asks glIsProgram first.
    glDeleteProgram(program);
    for (GLuint shader : shaders) {
        EXPECT_EQ(glIsShader(shader), GL_FALSE);
    }
}

TEST_F(ShaderCompileGLTest, VertexGeometryAndFragmentLinkIntoOneProgram) {
    add(0, "vert", vertex150);
    // Placed between the other two, so the list runs 0, 2, 1: the released records must keep this
    // order and not be sorted by type.
    add(2, "geom", geometry150);
    add(1, "frag", fragment150);
    CapturedStream err(2);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    EXPECT_EQ(err.text(), "");
    ASSERT_NE(program, 0u);
    EXPECT_EQ(programParam(program, GL_ATTACHED_SHADERS), 3);
    EXPECT_EQ(GlShaderMgr::ProgramList, std::vector<GLuint>{program});
    expectReleased({{0, "vert"}, {2, "geom"}, {1, "frag"}});
    for (GLuint shader : attachedShaders(program)) {
        EXPECT_EQ(shaderParam(shader, GL_DELETE_STATUS), GL_TRUE);
    }
}

TEST_F(ShaderCompileGLTest, ASyntaxErrorStopsAtThatBlockWithTheCompilerLog) {
    add(0, "vert", vertex150);
    // The broken block sits in the middle so that three states can be told apart afterwards:
    // compiled, failed, and never reached.
    add(1, "broken", notGlsl);
    add(2, "geom", geometry150);
    // Probing twice with nothing made in between gives before and before + 1; an object made in
    // between moves the second result up by one. Two shaders therefore give before + 3, and a
    // program as well would have given before + 4.
    const GLuint before = probeName();
    CapturedStream err(2);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    const std::string text = err.text();
    EXPECT_EQ(program, 0u);
    EXPECT_EQ(probeName(), before + 3) << "two shaders made, no program";

    ASSERT_NE(record(0).shaderObject, 0u);
    EXPECT_EQ(shaderParam(record(0).shaderObject, GL_COMPILE_STATUS), GL_TRUE);
    // The failed shader keeps its object, which is what lets the test read its log again below.
    ASSERT_NE(record(1).shaderObject, 0u);
    EXPECT_EQ(shaderParam(record(1).shaderObject, GL_COMPILE_STATUS), GL_FALSE);
    EXPECT_EQ(record(2).shaderObject, 0u);
    // An early stop skips the release, so the source texts are still there, even that of the block
    // that compiled.
    EXPECT_EQ(record(0).sourceCode, vertex150);
    EXPECT_EQ(record(1).sourceCode, notGlsl);
    EXPECT_EQ(record(2).sourceCode, geometry150);
    EXPECT_TRUE(GlShaderMgr::ProgramList.empty());

    const std::string log = shaderLog(record(1).shaderObject);
    EXPECT_FALSE(log.empty());
    // The order matters: the general message, the driver's log, then the line that names the
    // block.
    EXPECT_EQ(text, compileFailed + log + "\n" + "    Above error from compiling broken.\n");
}

TEST_F(ShaderCompileGLTest, TwoShadersOfOneStageAreRefusedAndStillReleased) {
    add(0, "first", vertex130);
    // Both compile without complaint; only the check ahead of linking can object to the pair.
    add(0, "second", vertex130);
    const GLuint before = probeName();
    CapturedStream err(2);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    EXPECT_EQ(err.text(), sameType);
    EXPECT_EQ(program, 0u);
    EXPECT_EQ(probeName(), before + 3) << "two shaders made, no program";
    // The two names after before were the shaders. Attached to no program, they vanish as soon as
    // they are deleted instead of being merely flagged.
    EXPECT_EQ(glIsShader(before + 1), GL_FALSE);
    EXPECT_EQ(glIsShader(before + 2), GL_FALSE);
    EXPECT_TRUE(GlShaderMgr::ProgramList.empty());
    expectReleased({{0, "first"}, {0, "second"}});
}

TEST_F(ShaderCompileGLTest, ALinkFailurePrintsTheLinkLogAndStillReleases) {
    // Writes `colour` as a vec2 where the fragment shader reads a vec3. Each compiles alone, so
    // the mismatch first shows at the link.
    add(0, "vert", vertexVec2Colour);
    add(1, "frag", fragment130);
    const GLuint before = probeName();
    CapturedStream err(2);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    const std::string text = err.text();
    EXPECT_EQ(program, 0u);
    EXPECT_TRUE(GlShaderMgr::ProgramList.empty());
    expectReleased({{0, "vert"}, {1, "frag"}});

    // The program that failed is neither deleted nor recorded: its log is the one printed.
    const GLuint failed = before + 3;
    extraObjects.push_back(failed);
    ASSERT_EQ(glIsProgram(failed), GL_TRUE);
    EXPECT_EQ(programParam(failed, GL_LINK_STATUS), GL_FALSE);
    const std::string log = programLog(failed);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(text, linkFailed + log + "\n");
}

TEST_F(ShaderCompileGLTest, ACodeBlockStopsAtOnceWithoutLinkOrRelease) {
    add(0, "vert", vertex130);
    // Second in the list, so the vertex shader ahead of it is compiled and kept, while the
    // fragment shader behind it is never reached.
    add(3, "code", "shared text\n");
    add(1, "frag", fragment130);
    CapturedStream err(2);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    // Compared whole: unlike a compile error, this stop adds no line naming the block.
    EXPECT_EQ(err.text(), codeBlock);
    EXPECT_EQ(program, 0u);
    ASSERT_NE(record(0).shaderObject, 0u);
    EXPECT_EQ(shaderParam(record(0).shaderObject, GL_COMPILE_STATUS), GL_TRUE);
    EXPECT_EQ(record(1).shaderObject, 0u);
    EXPECT_EQ(record(2).shaderObject, 0u);
    EXPECT_EQ(record(0).sourceCode, vertex130);
    EXPECT_EQ(record(1).sourceCode, "shared text\n");
    EXPECT_EQ(record(2).sourceCode, fragment130);
    EXPECT_TRUE(GlShaderMgr::ProgramList.empty());
}

TEST_F(ShaderCompileGLTest, NothingIsCreatedForAnEmptyListOrALeadingCodeBlock) {
    struct Case {
        const char* what;
        std::vector<ShdrInfo> records;
        std::string message;
    };
    // The two ways to end before anything is created: nothing to go through, or a first record
    // that cannot be compiled.
    const Case cases[] = {
        {"empty list", {}, noShaders},
        {"code block first", {{3, "code", "x\n", 0}, {0, "vert", vertex130, 0}}, codeBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the whole list. The previous case left no shader objects in it, so none is
        // lost.
        GlShaderMgr::ShaderInfoList = c.records;
        const GLuint before = probeName();
        CapturedStream err(2);
        const GLuint program = GlShaderMgr::CompileAndLinkAll();
        EXPECT_EQ(err.text(), c.message);
        EXPECT_EQ(program, 0u);
        EXPECT_EQ(probeName(), before + 1) << "no shader or program was made";
        // The first object made would have had this name.
        EXPECT_EQ(glIsShader(before + 1), GL_FALSE);
        EXPECT_EQ(glIsProgram(before + 1), GL_FALSE);
        EXPECT_TRUE(GlShaderMgr::ProgramList.empty());
        ASSERT_EQ(GlShaderMgr::ShaderInfoList.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(record(i).sourceCode, c.records[i].sourceCode);
            EXPECT_EQ(record(i).shaderObject, 0u);
        }
    }
}

TEST_F(ShaderCompileGLTest, RecordsThatHoldAShaderObjectAreNeitherCompiledNorLinked) {
    // Its text would not compile: compiling it again would show.
    const GLuint held = compiledShader(GL_VERTEX_SHADER, vertex130);
    add(0, "held", notGlsl, held);
    add(1, "frag", fragment130);
    CapturedStream err(2);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    EXPECT_EQ(err.text(), "");
    ASSERT_NE(program, 0u);
    const std::vector<GLuint> shaders = attachedShaders(program);
    // Only the shader compiled in this run is linked; the held one would have made it two.
    ASSERT_EQ(shaders.size(), 1u);
    EXPECT_EQ(shaderParam(shaders[0], GL_SHADER_TYPE), GL_FRAGMENT_SHADER);
    // The clean-up covers every record: the held shader, attached to nothing, is gone.
    EXPECT_EQ(glIsShader(held), GL_FALSE);
    expectReleased({{0, "held"}, {1, "frag"}});
}

TEST_F(ShaderCompileGLTest, WhenEveryRecordHoldsAShaderTheLinkOfNoShadersDecides) {
    // No record is left to compile, so the run goes on to link an empty set, without the message
    // for an empty list.
    const GLuint held = compiledShader(GL_VERTEX_SHADER, vertex130);
    add(0, "held", vertex130, held);
    const GLuint before = probeName();
    CapturedStream err(2);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    const std::string text = err.text();
    // The shader was made before the probe, so the first name after it belongs to the program.
    const GLuint made = before + 1;
    // A program that fails to link is not in ProgramList, so it is registered here. If it did link
    // it is in both lists, and TearDown skips it the second time.
    extraObjects.push_back(made);
    ASSERT_EQ(glIsProgram(made), GL_TRUE) << "one program, with no shaders, was linked";
    EXPECT_EQ(programParam(made, GL_ATTACHED_SHADERS), 0);
    // Whether a program without shaders links depends on the context, so its own link status
    // chooses which result to expect.
    if (programParam(made, GL_LINK_STATUS) == GL_TRUE) {
        EXPECT_EQ(program, made);
        EXPECT_EQ(GlShaderMgr::ProgramList, std::vector<GLuint>{made});
        EXPECT_EQ(text, "");
    } else {
        EXPECT_EQ(program, 0u);
        EXPECT_TRUE(GlShaderMgr::ProgramList.empty());
        EXPECT_EQ(text, linkFailed + programLog(made) + "\n");
    }
    // The release follows in both cases, whatever the link gave.
    EXPECT_EQ(glIsShader(held), GL_FALSE);
    expectReleased({{0, "held"}});
}

// The check hands back the shader's own name when it compiled and 0 when it did not, so its result
// can be used directly as the object to keep.
TEST_F(ShaderCompileGLTest, CompilationCheckNamesWhatIsWrong) {
    const GLuint good = compiledShader(GL_FRAGMENT_SHADER, fragment130);
    const GLuint bad = compiledShader(GL_FRAGMENT_SHADER, notGlsl);
    const GLuint program = glCreateProgram();
    extraObjects = {good, bad, program};
    {
        CapturedStream err(2);
        EXPECT_EQ(Access::compiled(good), good);
        EXPECT_EQ(err.text(), "");
    }
    {
        CapturedStream err(2);
        EXPECT_EQ(Access::compiled(bad), 0u);
        // Ends with the log's newline; the line naming the block appears only when
        // CompileAndLinkAll runs the check.
        EXPECT_EQ(err.text(), compileFailed + shaderLog(bad) + "\n");
    }
    // Three ways not to be a shader: the zero that a failed creation returns, a name that belongs
    // to a program, and a name well beyond those in use.
    for (GLuint notShader : {GLuint{0}, program, program + 1000}) {
        SCOPED_TRACE(notShader);
        CapturedStream err(2);
        EXPECT_EQ(Access::compiled(notShader), 0u);
        EXPECT_EQ(err.text(), notAShader);
    }
}

TEST_F(ShaderCompileGLTest, LinkCheckRefusesWhatCannotBeLinkedAndMakesNoProgram) {
    const GLuint vert = compiledShader(GL_VERTEX_SHADER, vertex130);
    const GLuint frag = compiledShader(GL_FRAGMENT_SHADER, fragment130);
    const GLuint frag2 = compiledShader(GL_FRAGMENT_SHADER, fragment130);
    const GLuint failed = compiledShader(GL_FRAGMENT_SHADER, notGlsl);
    // A shader's compile status is false until it has been compiled, so this one is refused with
    // the same message as a failed one.
    const GLuint uncompiled = glCreateShader(GL_VERTEX_SHADER);
    const GLuint program = glCreateProgram();
    extraObjects = {vert, frag, frag2, failed, uncompiled, program};
    struct Case {
        const char* what;
        std::vector<GLuint> shaders;
        // Kept apart from the vector's size so that a case can pass a count that does not match
        // it, such as -1.
        int count;
        bool ok;
        std::string message;
    };
    // With a count of zero or less no shader is looked at and the check passes. The repeated stage
    // has another shader in between, so comparing neighbours alone would miss it. The last case
    // has two faults: the failed shader at index 0 is met before the repeated stage at index 2,
    // and only its message is printed.
    const Case cases[] = {
        {"one of each stage", {vert, frag}, 2, true, ""},
        {"no shaders", {}, 0, true, ""},
        {"a negative count", {vert}, -1, true, ""},
        {"a second fragment shader", {frag, vert, frag2}, 3, false, sameType},
        {"a shader that failed to compile", {vert, failed}, 2, false, notValid},
        {"a shader never compiled", {uncompiled}, 1, false, notValid},
        {"a program", {vert, program}, 2, false, notValid},
        {"no object at all", {frag, 0}, 2, false, notValid},
        {"the first failure is the one reported", {failed, frag, frag2}, 3, false, notValid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CapturedStream err(2);
            EXPECT_EQ(Access::okToLink(c.count, c.shaders.data()), c.ok);
            EXPECT_EQ(err.text(), c.message);
        }
        // Only refused sets go on to link, since an accepted one would make a program. The exact
        // comparison below also shows that link adds no message of its own to that of the check.
        if (!c.ok) {
            const GLuint before = probeName();
            CapturedStream err(2);
            EXPECT_EQ(Access::link(c.count, c.shaders.data()), 0u);
            EXPECT_EQ(err.text(), c.message);
            EXPECT_EQ(probeName(), before + 1) << "no program was made";
        }
    }
    EXPECT_TRUE(GlShaderMgr::ProgramList.empty());
}

TEST_F(ShaderCompileGLTest, EachLinkedProgramIsRecordedInTheOrderMade) {
    const GLuint vert = compiledShader(GL_VERTEX_SHADER, vertex130);
    const GLuint frag = compiledShader(GL_FRAGMENT_SHADER, fragment130);
    // Just the shaders: the programs are in ProgramList, from which TearDown frees them.
    extraObjects = {vert, frag};
    const GLuint shaders[] = {vert, frag};
    const GLuint first = Access::link(2, shaders);
    // A shader can be attached to more than one program, so the same pair links again and gives a
    // second, separate program.
    const GLuint second = Access::link(2, shaders);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(GlShaderMgr::ProgramList, (std::vector<GLuint>{first, second}));
}

// The file that ships beside the program. Run once on the test context as it comes and once
// more (a CTest entry of its own) on a 3.0 context with GLSL 1.30, where it must work too.
class ShippedShaderFileGLTest : public ShaderCompileGLTest {
  protected:
    // A file that cannot be opened gives an empty string, so the caller has to check the content
    // before relying on it.
    static std::string shippedText() {
        std::ifstream in(sourceShaderFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool onVersionOverride() { return std::getenv("MESA_GL_VERSION_OVERRIDE") != nullptr; }
};

TEST_F(ShippedShaderFileGLTest, LoadsAndLinksSilentlyWithAttributesZeroAndOne) {
    // Confirms that the override took hold. Without this, the second run could quietly repeat the
    // first on the same version.
    if (onVersionOverride()) {
        const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        EXPECT_EQ(version.rfind(std::getenv("MESA_GL_VERSION_OVERRIDE"), 0), 0u) << version;
    }
    CapturedStream err(2);
    // Fills ShaderInfoList, from which the next call compiles.
    ASSERT_TRUE(GlShaderMgr::LoadShaderSource(sourceShaderFile()));
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    EXPECT_EQ(err.text(), "");
    ASSERT_NE(program, 0u);

    // Only attributes that the linked program really uses are counted, so a declared but unused
    // input would not make up the two.
    GLint count = programParam(program, GL_ACTIVE_ATTRIBUTES);
    ASSERT_EQ(count, 2);
    for (GLint i = 0; i < count; ++i) {
        char name[64] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type,
                          name);
        // The index i is just the driver's numbering and need not equal the location, which must
        // be asked for by name.
        const GLint location = glGetAttribLocation(program, name);
        SCOPED_TRACE(name);
        // The driver may list the attributes in either order, so the type is tied to its location
        // and not to i.
        EXPECT_TRUE((type == GL_FLOAT_VEC2 && location == 0) ||
                    (type == GL_FLOAT_VEC3 && location == 1))
            << "type 0x" << std::hex << type << " at location " << std::dec << location;
    }
}

// One point from attribute 0 lands on the pixel that its coordinates name, in the colour
// given as attribute 1's constant value.
TEST_F(ShippedShaderFileGLTest, DrawsAPointWherePlacedInTheColourOfAttributeOne) {
    CapturedStream err(2);
    ASSERT_TRUE(GlShaderMgr::LoadShaderSource(sourceShaderFile()));
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    ASSERT_NE(program, 0u);
    EXPECT_EQ(err.text(), "");

    // 64 pixels span the range -1 to 1, so one unit is 32 pixels and the coordinates below are
    // exact in binary.
    constexpr int size = 64;
    GLuint fbo = 0, colour = 0, vao = 0, vbo = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // Matches the renderbuffer, so the clip coordinates map straight onto its pixels.
    glViewport(0, 0, size, size);
    // State left on could drop the point or mix its colour with the background, and the exact
    // values read back below would no longer hold.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_POINT_SMOOTH);
    glPointSize(1.0f);
    // White differs from the point's colour in green and blue, so a stray or missing point shows.
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    // The centre of pixel (48, 16): 48.5 / 32 - 1 and 16.5 / 32 - 1.
    const GLfloat point[2] = {0.515625f, -0.484375f};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof point, point, GL_STATIC_DRAW);
    // The stride of 8 is two 4-byte floats. The null pointer means offset 0 in the buffer bound at
    // this moment, so vbo must be bound first.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    glUseProgram(program);
    // No array is enabled for attribute 1, so the vertex takes this constant value.
    glVertexAttrib3f(1, 1.0f, 0.0f, 0.8f);
    glDrawArrays(GL_POINTS, 0, 1);

    // The point's own pixel, then its left neighbour and the one above it, as rows count from the
    // bottom. Together they show that the point is in place and no larger than one pixel that way.
    unsigned char pixels[3][4] = {};
    glReadPixels(48, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[0]);
    glReadPixels(47, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[1]);
    glReadPixels(48, 17, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[2]);
    EXPECT_EQ(pixels[0][0], 255);
    EXPECT_EQ(pixels[0][1], 0);
    // 0.8 * 255 = 204.
    EXPECT_EQ(pixels[0][2], 204);
    for (int neighbour : {1, 2}) {
        // No channel exceeds 255, so the sum reaches 765 only if all three are full.
        EXPECT_EQ(pixels[neighbour][0] + pixels[neighbour][1] + pixels[neighbour][2], 3 * 255)
            << "neighbour " << neighbour << " is not background";
    }

    // A program in use would only be flagged when TearDown deletes it, so it is released here
    // first.
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &fbo);
    // The viewport belongs to the context and not to the framebuffer, so deleting the latter does
    // not reset it.
    glViewport(0, 0, 800, 600);
}

// Brings both ways of writing a version to one scale: "3.2" gives 30 + 2 = 32, and "1.30", with
// its two-digit minor, gives 10 + 30 / 10 = 13. Text after the numbers is ignored, and a string
// without them gives 0.
int versionTimesTen(GLenum name) {
    int major = 0, minor = 0;
    std::sscanf(reinterpret_cast<const char*>(glGetString(name)), "%d.%d", &major, &minor);
    return 10 * major + (minor >= 10 ? minor / 10 : minor);
}

// Together with the test above on both contexts: the shipped file needs nothing that 3.0
// lacks, while GLSL 3.30 and geometry shaders work only where the context offers them.
TEST_F(ShippedShaderFileGLTest, NewerShadersWorkOnlyWhereTheContextOffersThem) {
    const bool glsl330 = versionTimesTen(GL_SHADING_LANGUAGE_VERSION) >= 33;
    const bool geometry = versionTimesTen(GL_VERSION) >= 32;
    // Makes sure that the run with the override really takes the two refusing branches below.
    if (onVersionOverride()) {
        EXPECT_FALSE(glsl330);
        EXPECT_FALSE(geometry);
    }
    std::string newer = shippedText();
    // Without a match the loop would change nothing, and the unchanged file would be tested as if
    // it were newer.
    ASSERT_NE(newer.find("#version 130"), std::string::npos);
    for (std::size_t at = newer.find("#version 130"); at != std::string::npos;
         at = newer.find("#version 130", at)) {
        // 12 is the length of both directives, so the rest of the text stays in place. The new one
        // no longer matches, so searching from the same position moves on.
        newer.replace(at, 12, "#version 330");
    }
    // An array and not a pointer to a literal, because mkstemp writes the final name over the X's.
    char path[] = "/tmp/stitchline-glsl330-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A short write would leave a cut-off shader. The result is kept and asserted after close, so
    // a failure does not leave the descriptor open.
    const bool written =
        write(fd, newer.data(), newer.size()) == static_cast<ssize_t>(newer.size());
    close(fd);
    ASSERT_TRUE(written);
    {
        CapturedStream err(2);
        const bool loaded = GlShaderMgr::LoadShaderSource(path);
        const GLuint program = GlShaderMgr::CompileAndLinkAll();
        const std::string text = err.text();
        // Both calls are done with the file by now; removing it ahead of the expectations leaves
        // nothing behind if they fail.
        unlink(path);
        EXPECT_TRUE(loaded);
        if (glsl330) {
            EXPECT_NE(program, 0u);
            EXPECT_EQ(text, "");
        } else {
            // Mesa's shader cache may let a source that compiled on another context pass
            // the compile step and fail only at the link.
            EXPECT_EQ(program, 0u);
            EXPECT_TRUE(text.rfind(compileFailed, 0) == 0 || text.rfind(linkFailed, 0) == 0)
                << text;
        }
    }
    // Drops whatever the run above left, so that the geometry block is the only record.
    GlShaderMgr::ShaderInfoList.clear();
    add(2, "geom", geometry150);
    CapturedStream err(2);
    const GLuint none = GlShaderMgr::CompileAndLinkAll();
    const std::string text = err.text();
    if (geometry) {
        // A geometry shader alone compiles, then cannot link without a vertex shader.
        EXPECT_EQ(none, 0u);
        EXPECT_EQ(text.rfind(linkFailed, 0), 0u) << text;
    } else {
        EXPECT_EQ(none, 0u);
        // A refused stage yields object 0, which gets the same message as the zero in
        // CompilationCheckNamesWhatIsWrong.
        EXPECT_EQ(text, notAShader + "    Above error from compiling geom.\n");
        EXPECT_EQ(record(0).shaderObject, 0u);
        // glCreateShader refused the stage; the entry's own error check reports such errors.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
        // Reads away further codes the context may still hold, so that none is left pending after
        // the test.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
}

} // namespace
