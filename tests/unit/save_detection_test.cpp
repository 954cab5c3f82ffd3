// Save detection on its own: every save tool's steps and every change of folders, one row
// each, played on a file system in memory that tells the machine only what a kernel would tell
// its watches, at times given in milliseconds.
#include "save_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string fileName = "Stitchline.glsl";

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Files, folders, links and devices by absolute path, each object with an identity; the
// watches the machine asks for, on the objects its paths led to when it asked; the changes
// those watches see, fed to the machine as they happen; and the clock.
class World {
  public:
    World() {
        mkdir("/");
        mkdir("/dev");
        nodes["/dev/zero"] = {EntryKind::Other, next++, {}};
        nodes["/dev/null"] = {EntryKind::Other, next++, {}};
    }

    // The program started in directory: a machine of its own, and its watches in place.
    void start(const std::string& directory) {
        startedIn = directory;
        cwd = nodes.at(directory).id;
        detection = std::make_unique<SaveDetection>(
            directory, fileName, [this](const std::string& path) { return look(path); });
        watchWhatIsNamed();
    }

    Entry look(const std::string& given) const {
        Entry entry;
        const std::string path = normal(given);
        const auto found = nodes.find(path);
        if (found == nodes.end()) {
            return entry;
        }
        entry.kind = found->second.kind;
        entry.linkTarget = found->second.target;
        const std::string end = resolved(path);
        const auto at = nodes.find(end);
        if (at != nodes.end()) {
            entry.leadsToFolder = at->second.kind == EntryKind::Folder;
            entry.id = {1, static_cast<std::uint64_t>(at->second.id)};
        }
        return entry;
    }

    // Steps of a tool, each a millisecond after the last unless the clock is moved.
    void mkdir(const std::string& path) { make(path, {EntryKind::Folder, next++, {}}); }
    void symlink(const std::string& text, const std::string& path) {
        make(path, {EntryKind::Link, next++, text});
    }
    void create(const std::string& path) {
        const std::string end = resolved(path);
        if (nodes.count(end) == 0) {
            make(end, {EntryKind::File, next++, {}});
        }
    }
    // Opened for writing (made if missing, emptied), written, and left open.
    void writeOpen(const std::string& path) {
        create(path);
        changed(resolved(path), Change::Written);
    }
    void close(const std::string& path) { changed(resolved(path), Change::WrittenClosed); }
    // Written in place and closed, as cp, an editor's write or a formatter does.
    void write(const std::string& path) {
        writeOpen(path);
        changed(resolved(path), Change::Written);
        close(path);
    }
    void chmod(const std::string& path) { changed(resolved(path), Change::Attrib); }
    void link(const std::string& existing, const std::string& path) {
        make(path, nodes.at(existing));
    }
    void rename(const std::string& from, const std::string& to) {
        std::map<std::string, Node> moved;
        for (auto it = nodes.begin(); it != nodes.end();) {
            if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
                moved[to + it->first.substr(from.size())] = it->second;
                it = nodes.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = nodes.begin(); it != nodes.end();) {
            it = it->first == to || it->first.rfind(to + "/", 0) == 0 ? nodes.erase(it) : ++it;
        }
        const Node node = moved.at(to);
        nodes.insert(moved.begin(), moved.end());
        tell(parentOf(from), nameOf(from), Change::MovedFrom);
        tell(parentOf(to), nameOf(to), Change::MovedTo);
        if (node.kind == EntryKind::Folder) {
            folderGone(node.id);
        }
    }
    // rm -rf: what a folder holds first, deepest first, then the folder.
    void remove(const std::string& path) {
        std::vector<std::string> inside;
        for (const auto& [p, node] : nodes) {
            if (p.rfind(path + "/", 0) == 0) {
                inside.push_back(p);
            }
        }
        for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
            removeOne(*it);
        }
        removeOne(path);
    }
    void after(int milliseconds) { advance(now + milliseconds); }
    // Notes the time now, for a row that asks how soon after it the save came.
    void mark() { markedAt = now; }
    void overflow() { feed({Change::Overflow, {}, {}}); }
    // Lets the clock run until nothing is under way.
    void settleAll() {
        while (detection->settleEnd()) {
            advance(std::max(now, toMs(*detection->settleEnd())));
        }
    }

    std::unique_ptr<SaveDetection> detection;
    std::vector<int> saves; // the times of the saves, in milliseconds
    bool wasGone = false;   // the working directory was gone at some look
    int markedAt = -1;

  private:
    struct Node {
        EntryKind kind = EntryKind::Missing;
        int id = 0;
        std::string target;
    };

    static int toMs(SaveClock::time_point at) {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
    }

    // "." and ".." taken out: no folder here is a link, so the text alone says where they lead.
    static std::string normal(const std::string& path) {
        std::vector<std::string> parts;
        std::size_t at = 1;
        while (at <= path.size()) {
            const std::size_t slash = std::min(path.find('/', at), path.size());
            const std::string part = path.substr(at, slash - at);
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            at = slash + 1;
        }
        std::string out;
        for (const std::string& part : parts) {
            out += "/" + part;
        }
        return out.empty() ? "/" : out;
    }

    std::string resolved(const std::string& path) const {
        std::string at = normal(path);
        for (int i = 0; i < 40; ++i) {
            const auto found = nodes.find(at);
            if (found == nodes.end() || found->second.kind != EntryKind::Link) {
                return at;
            }
            const std::string& text = found->second.target;
            std::string next = text;
            if (text[0] != '/') {
                next = parentOf(at);
                next += "/";
                next += text;
            }
            at = normal(next);
        }
        return at;
    }

    void make(const std::string& path, const Node& node) {
        nodes[path] = node;
        tell(parentOf(path), nameOf(path), Change::Created);
    }
    void removeOne(const std::string& path) {
        const Node node = nodes.at(path);
        nodes.erase(path);
        tell(parentOf(path), nameOf(path), Change::Deleted);
        // A folder that is the process's working directory keeps its watch quiet.
        if (node.kind == EntryKind::Folder && node.id != cwd) {
            folderGone(node.id);
        }
    }
    void changed(const std::string& path, Change change) {
        tell(parentOf(path), nameOf(path), change);
        if (change != Change::Attrib && nodes.at(path).id == watchedFile) {
            feed({change == Change::WrittenClosed ? Change::FileWrittenClosed : Change::FileWritten,
                  {},
                  {}});
        }
    }

    // A change of a name in a folder, told to every watch of that folder.
    void tell(const std::string& folder, const std::string& name, Change change) {
        advance(now + 1);
        const auto node = nodes.find(folder);
        const int id = node != nodes.end() ? node->second.id : -1;
        for (const auto& [path, watched] : watchedFolders) {
            if (watched == id) {
                feed({change, path, name});
            }
        }
    }
    void folderGone(int id) {
        for (auto it = watchedFolders.begin(); it != watchedFolders.end();) {
            if (it->second == id) {
                feed({Change::FolderGone, it->first, {}});
                it = watchedFolders.erase(it);
            } else {
                ++it;
            }
        }
    }

    void feed(const WatchEvent& event) {
        if (!detection) {
            return;
        }
        detection->take(event, SaveClock::time_point(std::chrono::milliseconds(now)));
    }
    // The clock moved on to at; every settle time that ends on the way is ended then.
    void advance(int at) {
        while (detection && detection->settleEnd() && toMs(*detection->settleEnd()) <= at) {
            now = std::max(now, toMs(*detection->settleEnd()));
            if (detection->settle(SaveClock::time_point(std::chrono::milliseconds(now)))) {
                saves.push_back(now);
            }
            wasGone = wasGone || detection->directoryGone();
            if (detection->directoryReturns() != returnsTaken) {
                // The program changes to the folder made again.
                returnsTaken = detection->directoryReturns();
                cwd = nodes.at(startedIn).id;
            }
            watchWhatIsNamed();
        }
        now = at;
    }
    // As a platform's watcher does after each look: each path watched anew.
    void watchWhatIsNamed() {
        watchedFolders.clear();
        for (const std::string& folder : detection->folders()) {
            const auto node = nodes.find(normal(folder));
            if (node != nodes.end() && node->second.kind == EntryKind::Folder) {
                watchedFolders[folder] = node->second.id;
            }
        }
        const auto file = nodes.find(detection->file());
        watchedFile = file != nodes.end() ? file->second.id : -1;
    }

    std::map<std::string, Node> nodes;
    int next = 1;
    int now = 0;
    int cwd = 0;
    std::string startedIn;
    unsigned returnsTaken = 0;
    std::map<std::string, int> watchedFolders;
    int watchedFile = -1;
};

const std::string w = "/w";
const std::string shader = "/w/Stitchline.glsl";
const std::string source = "/w/source/Stitchline.glsl";

// The usual folder: the shader file, and the source of a copy.
void usual(World& world) {
    world.mkdir(w);
    world.write(shader);
    world.mkdir("/w/source");
    world.write(source);
}

// The shader file a link to variants/a.glsl; variants/b.glsl beside it.
void linked(World& world) {
    world.mkdir(w);
    world.mkdir("/w/variants");
    world.write("/w/variants/a.glsl");
    world.write("/w/variants/b.glsl");
    world.symlink("variants/a.glsl", shader);
}

struct Row {
    const char* name;
    std::function<void(World&)> before; // the file system when the program starts in /w
    std::function<void(World&)> act;    // the tool's steps
    int saves;                          // the saves they make
    // A save of the file through its name afterwards makes one more save: what is watched
    // after the saves is what the name now leads to.
    bool thenSaved = true;
    bool gone = false;               // the working directory was gone at some look
    unsigned returns = 0;            // folders taken up again at its path
    bool promptly = false;           // the save came one settle time after the act's mark()
    std::set<std::string> watched{}; // when not empty: the folders watched at the end
    std::string directory = w;       // where the program starts
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row rows[] = {
    // Editors.
    {"VimInPlace", usual,
     [](World& f) {
         f.write("/w/4913");
         f.remove("/w/4913");
         f.write("/w/Stitchline.glsl~");
         f.write(shader);
         f.remove("/w/Stitchline.glsl~");
     },
     1},
    {"VimByRename", usual,
     [](World& f) {
         f.rename(shader, "/w/Stitchline.glsl~");
         f.write(shader);
         f.chmod(shader);
         f.remove("/w/Stitchline.glsl~");
     },
     1},
    {"VimWithABackupKept", usual,
     [](World& f) {
         f.rename(shader, "/w/Stitchline.glsl~");
         f.write(shader);
         f.chmod(shader);
     },
     1},
    {"VimSwapFileWrittenMeanwhile", usual,
     [](World& f) {
         f.write("/w/.Stitchline.glsl.swp");
         f.write(shader);
         f.write("/w/.Stitchline.glsl.swp");
     },
     1},
    {"EmacsInPlace", usual,
     [](World& f) {
         f.symlink("user@host.1234", "/w/.#Stitchline.glsl");
         f.write(shader);
         f.remove("/w/.#Stitchline.glsl");
     },
     1},
    {"EmacsBackupByRename", usual,
     [](World& f) {
         f.rename(shader, "/w/Stitchline.glsl~");
         f.write(shader);
         f.chmod(shader);
     },
     1},
    {"EmacsBackupByCopying", usual,
     [](World& f) {
         f.write("/w/Stitchline.glsl~");
         f.write(shader);
     },
     1},
    {"EmacsPreciousFile", usual,
     [](World& f) {
         f.write("/w/Stitchline.glsl.tmp123");
         f.chmod("/w/Stitchline.glsl.tmp123");
         f.rename("/w/Stitchline.glsl.tmp123", shader);
     },
     1},
    {"NanoInPlace", usual, [](World& f) { f.write(shader); }, 1},
    {"NanoWithABackup", usual,
     [](World& f) {
         f.write("/w/Stitchline.glsl~");
         f.chmod("/w/Stitchline.glsl~");
         f.write(shader);
     },
     1},
    // Copying tools and a checkout.
    {"Cp", usual, [](World& f) { f.write(shader); }, 1},
    {"Install", usual,
     [](World& f) {
         f.remove(shader);
         f.write(shader);
         f.chmod(shader);
     },
     1},
    {"RsyncInPlace", usual,
     [](World& f) {
         f.write(shader);
         f.chmod(shader);
     },
     1},
    {"RsyncByRename", usual,
     [](World& f) {
         f.write("/w/.Stitchline.glsl.Ab12Cd");
         f.chmod("/w/.Stitchline.glsl.Ab12Cd");
         f.rename("/w/.Stitchline.glsl.Ab12Cd", shader);
     },
     1},
    {"CmakeCopy", usual,
     [](World& f) {
         f.write(shader);
         f.chmod(shader);
     },
     1},
    {"GitCheckout", usual,
     [](World& f) {
         f.mkdir("/w/.git");
         f.write("/w/.git/index.lock");
         f.remove(shader);
         f.write(shader);
         f.rename("/w/.git/index.lock", "/w/.git/index");
     },
     1},
    // Steps close together and apart.
    {"AFormatterRightAfterTheEditor", usual,
     [](World& f) {
         f.writeOpen(shader);
         f.close(shader);
         f.after(5);
         f.write(shader);
     },
     1},
    {"TwoSavesASettleTimeApart", usual,
     [](World& f) {
         f.write(shader);
         f.after(50);
         f.write(shader);
     },
     2},
    {"AWriteNotYetClosed", usual,
     [](World& f) {
         f.writeOpen(shader);
         f.after(100);
     },
     0},
    {"AWriteClosedLongAfterItsStart", usual,
     [](World& f) {
         f.writeOpen(shader);
         f.after(100);
         f.close(shader);
     },
     1},
    // A formatter's write whose writer is kept from the processor between emptying the
    // file and writing it, longer than the settle time: one save, of the whole file.
    {"ASecondWriteStalledAfterEmptyingTheFile", usual,
     [](World& f) {
         f.write(shader);
         f.writeOpen(shader);
         f.after(100);
         f.write(shader);
     },
     1},
    {"AWriteLeftOpenThenAnotherFilePutInPlace", usual,
     [](World& f) {
         f.writeOpen(shader);
         f.after(100);
         f.write("/w/new");
         f.rename("/w/new", shader);
     },
     1},
    {"Chmod", usual, [](World& f) { f.chmod(shader); }, 1},
    {"ARemovalAlone", usual, [](World& f) { f.remove(shader); }, 0, false},
    {"WrittenThenRemoved", usual,
     [](World& f) {
         f.write(shader);
         f.remove(shader);
     },
     0, false},
    {"EventsLost", usual, [](World& f) { f.overflow(); }, 1},
    {"OtherNamesAlone", usual,
     [](World& f) {
         f.write("/w/notes.txt");
         f.write("/w/Stitchline.glsl.bak");
         f.rename("/w/notes.txt", "/w/stitchline.glsl");
         f.chmod("/w/Stitchline.gls");
     },
     0},
    // A log beside the file written every 7.5 ms (every 7 and 8 ms in turn) for 400 ms, the
    // file saved at 100 ms: saved one settle time after it, while the log still runs.
    {"ABusyFolderBesideTheFileHoldsNoSaveBack", usual,
     [](World& f) {
         for (int i = 0; i < 52; ++i) {
             f.write("/w/build.log");
             if (i == 13) {
                 f.write(shader);
                 f.mark();
             }
             f.after(i % 2 == 0 ? 7 : 8);
         }
     },
     1, true, false, 0, true},
    // Links.
    {"ALinkedFileSavedInPlace", linked, [](World& f) { f.write("/w/variants/a.glsl"); }, 1},
    {"ALinkedFileSavedByRename", linked,
     [](World& f) {
         f.write("/w/variants/a.new");
         f.rename("/w/variants/a.new", "/w/variants/a.glsl");
     },
     1},
    {"ABusyTargetFolderHoldsNoSaveBack", linked,
     [](World& f) {
         for (int i = 0; i < 40; ++i) {
             f.write("/w/variants/build.log");
             if (i == 5) {
                 f.write("/w/variants/a.glsl");
                 f.mark();
             }
             f.after(7);
         }
     },
     1, true, false, 0, true},
    {"ALinkPointedElsewhereByRename", linked,
     [](World& f) {
         f.symlink("variants/b.glsl", "/w/link.new");
         f.rename("/w/link.new", shader);
     },
     1},
    {"ALinkRemovedAndMadeAnew", linked,
     [](World& f) {
         f.remove(shader);
         f.symlink("variants/b.glsl", shader);
     },
     1},
    {"ALinkRemoved", linked, [](World& f) { f.remove(shader); }, 0, false},
    {"AFileNoLongerLinkedIsNotTheFile", linked,
     [](World& f) {
         f.symlink("variants/b.glsl", "/w/link.new");
         f.rename("/w/link.new", shader);
         f.after(100);
         f.write("/w/variants/a.glsl");
     },
     1},
    {"ADanglingLinkWhoseTargetIsMade",
     [](World& f) {
         f.mkdir(w);
         f.mkdir("/w/variants");
         f.symlink("variants/a.glsl", shader);
     },
     [](World& f) { f.write("/w/variants/a.glsl"); },
     1,
     true,
     false,
     0,
     false,
     {"/w", "/w/variants"}},
    {"ADanglingLinkWhoseTargetAndItsFolderAreMade",
     [](World& f) {
         f.mkdir(w);
         f.symlink("variants/a.glsl", shader);
     },
     [](World& f) {
         f.mkdir("/w/variants");
         f.write("/w/variants/a.glsl");
     },
     1,
     true,
     false,
     0,
     false,
     {"/w", "/w/variants"}},
    {"ADanglingLinkMadeIsNoSave",
     [](World& f) {
         f.mkdir(w);
         f.mkdir("/w/variants");
     },
     [](World& f) { f.symlink("variants/a.glsl", shader); }, 0, false},
    {"TheMiddleLinkOfAChainPointedElsewhere",
     [](World& f) {
         linked(f);
         f.remove(shader);
         f.mkdir("/w/links");
         f.symlink("../variants/a.glsl", "/w/links/current");
         f.symlink("links/current", shader);
     },
     [](World& f) {
         f.symlink("../variants/b.glsl", "/w/links/next");
         f.rename("/w/links/next", "/w/links/current");
     },
     1,
     true,
     false,
     0,
     false,
     {"/w", "/w/links", "/w/links/../variants"}},
    {"TheEndOfAChainSaved",
     [](World& f) {
         linked(f);
         f.remove(shader);
         f.mkdir("/w/links");
         f.symlink("../variants/a.glsl", "/w/links/current");
         f.symlink("links/current", shader);
     },
     [](World& f) { f.write("/w/variants/a.glsl"); }, 1},
    {"ALinkToADeviceWatchesNotItsFolder",
     [](World& f) {
         f.mkdir(w);
         f.symlink("/dev/zero", shader);
     },
     [](World& f) {
         f.write("/dev/null");
         f.chmod("/dev/zero");
     },
     0,
     false,
     false,
     0,
     false,
     {"/w"}},
    {"ALoopOfLinksPutInPlace", usual,
     [](World& f) {
         f.symlink("Stitchline.glsl", "/w/loop");
         f.rename("/w/loop", shader);
     },
     1, false},
    // Hard links.
    {"WrittenThroughAHardLinkElsewhere",
     [](World& f) {
         usual(f);
         f.mkdir("/w/elsewhere");
         f.link(shader, "/w/elsewhere/other-name");
     },
     [](World& f) { f.write("/w/elsewhere/other-name"); }, 1},
    {"AHardLinkMadeUnderTheName", usual,
     [](World& f) {
         f.remove(shader);
         f.link(source, shader);
     },
     1},
    // The working directory.
    {"TheWorkingDirectoryRemovedThenMadeAgainAndCopiedInto",
     usual,
     [](World& f) {
         f.remove(w);
         f.after(50);
         f.mkdir(w);
         f.after(50);
         f.write(shader);
     },
     1,
     true,
     true,
     1,
     false,
     {"/w"}},
    {"TheWorkingDirectoryRemovedMadeAgainAndCopiedIntoAtOnce", usual,
     [](World& f) {
         f.remove(w);
         f.mkdir(w);
         f.write(shader);
     },
     1, true, false, 1},
    {"TheWorkingDirectoryMovedAwayThenMadeAgain", usual,
     [](World& f) {
         f.rename(w, "/w.old");
         f.after(50);
         f.mkdir(w);
         f.write(shader);
     },
     1, true, true, 1},
    {"TheWorkingDirectoryMovedToAnotherDiskAndMadeAgain", usual,
     [](World& f) {
         f.mkdir("/mnt");
         f.mkdir("/mnt/w");
         f.write("/mnt/w/Stitchline.glsl");
         f.remove(w);
         f.after(50);
         f.mkdir(w);
         f.write(shader);
     },
     1, true, true, 1},
    {"TheWorkingDirectoryMovedBackIsNoFolderToChangeTo", usual,
     [](World& f) {
         f.rename(w, "/w.old");
         f.after(50);
         f.rename("/w.old", w);
     },
     1, true, true, 0},
    {"TheWorkingDirectoryMadeAgainEmptyThenTheFileCopied", usual,
     [](World& f) {
         f.remove(w);
         f.after(50);
         f.mkdir(w);
         f.after(50);
         f.write("/w/notes.txt");
         f.after(50);
         f.write(shader);
     },
     1, true, true, 1},
    {"TheWorkingDirectoryRemovedWhenTheFileIsMissing", usual,
     [](World& f) {
         f.remove(shader);
         f.after(50);
         f.remove(w);
         f.after(50);
         f.mkdir(w);
         f.write(shader);
     },
     1, true, true, 1},
    // Other files removed beside the file every 7 ms: the directory is looked at, and the
    // save is not held back.
    {"RemovalsBesideTheFileHoldNoSaveBack", usual,
     [](World& f) {
         for (int i = 0; i < 40; ++i) {
             f.write("/w/object.o");
             f.remove("/w/object.o");
             if (i == 5) {
                 f.write(shader);
                 f.mark();
             }
             f.after(7);
         }
     },
     1, true, false, 0, true},
    {"TheWorkingDirectoryGoneAndNotMadeAgain",
     usual,
     [](World& f) {
         f.remove(w);
         f.after(50);
         f.mkdir("/w.other");
     },
     0,
     false,
     true,
     0,
     false,
     {"/"}},
    {"TheWorkingDirectorysFolderRemovedAndMadeAgainWithItsParent",
     [](World& f) {
         f.mkdir("/p");
         f.mkdir("/p/w");
         f.write("/p/w/Stitchline.glsl");
     },
     [](World& f) {
         f.remove("/p");
         f.after(50);
         f.mkdir("/p");
         f.after(50);
         f.mkdir("/p/w");
         f.after(50);
         f.write("/p/w/Stitchline.glsl");
     },
     1,
     true,
     true,
     1,
     false,
     {"/p/w"},
     "/p/w"},
};

class SaveDetectionTable : public ::testing::TestWithParam<Row> {};

TEST_P(SaveDetectionTable, EachRowMakesItsSaves) {
    const Row& row = GetParam();
    const std::string& directory = row.directory;
    World world;
    row.before(world);
    world.start(directory);
    world.after(100);
    ASSERT_EQ(world.saves.size(), 0u) << "a save before any step";
    row.act(world);
    world.settleAll();
    EXPECT_EQ(static_cast<int>(world.saves.size()), row.saves);
    if (row.promptly && !world.saves.empty()) {
        EXPECT_LE(world.saves.back(), world.markedAt + settleTime.count())
            << "the save was held back";
    }
    EXPECT_EQ(world.wasGone, row.gone);
    EXPECT_FALSE(world.detection->directoryGone() && row.thenSaved);
    EXPECT_EQ(world.detection->directoryReturns(), row.returns);
    if (!row.watched.empty()) {
        const std::vector<std::string>& folders = world.detection->folders();
        EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()), row.watched);
    }
    if (row.thenSaved) {
        world.after(100);
        world.write(directory + "/" + fileName);
        world.settleAll();
        EXPECT_EQ(static_cast<int>(world.saves.size()), row.saves + 1)
            << "a later save of the file through its name";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveDetectionTable, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
