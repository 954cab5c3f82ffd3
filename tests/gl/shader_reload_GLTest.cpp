// Building the shader file afresh while a program is in use, and retiring the program it
// replaces, against a real context.
#include "GlShaderMgr.h"
#include "capture.h"
#include "gl_context.h"
#include "tree_paths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isLive(GLuint name) { return glIsShader(name) == GL_TRUE || glIsProgram(name) == GL_TRUE; }

int liveObjectsUpTo(GLuint last) {
    int live = 0;
    for (GLuint name = 1; name <= last; ++name) {
        live += isLive(name) ? 1 : 0;
    }
    return live;
}

class ShaderReloadGLTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        char templ[] = "/tmp/stitchline-reload-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        file = dir + "/Stitchline.glsl";
        GlShaderMgr::ShaderInfoList.clear();
        GlShaderMgr::ProgramList.clear();
    }
    void TearDown() override {
        for (GLuint program : GlShaderMgr::ProgramList) {
            glDeleteProgram(program);
        }
        GlShaderMgr::ProgramList.clear();
        GlShaderMgr::ShaderInfoList.clear();
        std::remove(file.c_str());
        rmdir(dir.c_str());
        GlTest::TearDown();
    }
    void save(const std::string& text) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // What start-up prints for the file as it stands, into a list of its own.
    std::string startupMessages() const {
        const std::vector<GlShaderMgr::ShdrInfo> kept = GlShaderMgr::ShaderInfoList;
        const std::vector<GLuint> programs = GlShaderMgr::ProgramList;
        GlShaderMgr::ShaderInfoList.clear();
        CapturedStream err(2);
        GlShaderMgr::LoadShaderSource(file);
        const GLuint program = GlShaderMgr::CompileAndLinkAll();
        std::string text = err.text();
        // Start-up leaves what a failure made; this copy of it must not.
        for (const GlShaderMgr::ShdrInfo& record : GlShaderMgr::ShaderInfoList) {
            if (record.shaderObject != 0) {
                glDeleteShader(record.shaderObject);
            }
        }
        if (program != 0) {
            glDeleteProgram(program);
        }
        GlShaderMgr::ShaderInfoList = kept;
        GlShaderMgr::ProgramList = programs;
        return text;
    }

    std::string dir;
    std::string file;
    const std::string shipped = readText(sourceShaderFile());
};

TEST_F(ShaderReloadGLTest, TheSameFileBuildsAgainAsANewSetAndTheOldProgramIsRetired) {
    save(shipped);
    CapturedStream err(2);
    const GLuint first = GlShaderMgr::BuildFreshProgram(file);
    const GLuint second = GlShaderMgr::BuildFreshProgram(file);
    EXPECT_EQ(err.text(), "") << "a block name of the previous set is no duplicate";
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(GlShaderMgr::ProgramList, (std::vector<GLuint>{first, second}));
    // The records are the new set's alone.
    ASSERT_EQ(GlShaderMgr::ShaderInfoList.size(), 2u);
    EXPECT_EQ(GlShaderMgr::ShaderInfoList[0].blockName, "dotVertex");
    EXPECT_EQ(GlShaderMgr::ShaderInfoList[1].blockName, "dotFragment");

    GlShaderMgr::DeleteProgram(first);
    EXPECT_EQ(glIsProgram(first), GL_FALSE);
    EXPECT_EQ(glIsProgram(second), GL_TRUE);
    EXPECT_EQ(GlShaderMgr::ProgramList, std::vector<GLuint>{second});
    GlShaderMgr::DeleteProgram(0);
    EXPECT_EQ(GlShaderMgr::ProgramList, std::vector<GLuint>{second});
}

// Every way a save can fail, a hundred times over: each build says what start-up would
// say, yields 0, and leaves no shader or program object behind.
TEST_F(ShaderReloadGLTest, AHundredFailedBuildsLeaveNoObjectBehind) {
    const std::size_t firstEnd = shipped.find("#endglsl\n") + 9;
    // The vertex block compiles without a main, which only linking misses.
    std::string linkFailure = shipped;
    linkFailure.replace(linkFailure.find("void main()"), 11, "void notMain()");
    std::string compileError = shipped;
    compileError.replace(compileError.find("theColor, 1.0"), 13, "theColor.q, 1.0");
    const std::vector<std::string> failures = {
        "",                                              // no block
        "#endglsl\n" + shipped,                          // a format error
        shipped.substr(0, firstEnd) + "#endglsl\n",      // one that links what it read
        "#beginglsl codeblock c\n#endglsl\n" + shipped,  // a code block
        compileError,                                    // a compile error
        linkFailure,                                     // a link failure
        shipped + "#beginglsl vertexshader dotVertex\n", // a duplicate name
    };
    std::vector<std::string> expected;
    for (const std::string& text : failures) {
        save(text);
        expected.push_back(startupMessages());
        EXPECT_NE(expected.back(), "");
    }
    // Also the first build after start-up's leftovers, which it clears away.
    save(shipped);
    const GLuint inUse = GlShaderMgr::BuildFreshProgram(file);
    ASSERT_NE(inUse, 0u);
    const GLuint before = probeName();
    const int liveBefore = liveObjectsUpTo(before);
    for (int i = 0; i < 100; ++i) {
        const std::size_t which = static_cast<std::size_t>(i) % (failures.size() + 1);
        SCOPED_TRACE("failure " + std::to_string(which));
        if (which == failures.size()) {
            std::remove(file.c_str()); // cannot be opened
        } else {
            save(failures[which]);
        }
        CapturedStream err(2);
        EXPECT_EQ(GlShaderMgr::BuildFreshProgram(file), 0u);
        const std::string text = err.text();
        if (which < failures.size()) {
            EXPECT_EQ(text, expected[which]);
        } else {
            EXPECT_EQ(text, "GlShaderMgr::LoadShaderSource: Failed to open shader source file " +
                                file +
                                ".\nGlShaderMgr::CompileAndLinkAll: No shaders to compile.\n");
        }
    }
    const GLuint after = probeName();
    EXPECT_GT(after, before + 100) << "the failed builds made objects";
    for (GLuint name = before + 1; name < after; ++name) {
        EXPECT_FALSE(isLive(name)) << "object " << name << " was left behind";
    }
    EXPECT_EQ(liveObjectsUpTo(before), liveBefore);
    EXPECT_EQ(glIsProgram(inUse), GL_TRUE);
    EXPECT_EQ(GlShaderMgr::ProgramList, std::vector<GLuint>{inUse});
}

} // namespace
