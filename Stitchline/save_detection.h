// Save detection: which changes of the file system make a save of the shader file, when the
// steps of a save are over, and what must be watched after each. A plain state machine fed
// events and the time; it holds no thread, no descriptor and never sleeps, so each platform's
// watcher (inotify, ReadDirectoryChangesW) only turns its events into these and waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How long the file must be left alone before a save is taken as done: the steps of one save
// (a copy that empties the file, removes it and writes it anew; an editor's write, then its
// change of mode; two writes right after each other) come closer together than this.
constexpr std::chrono::milliseconds settleTime{20};

using SaveClock = std::chrono::steady_clock;

// What a path is when it is looked at.
enum class EntryKind {
    Missing, // nothing under that name
    File,    // a plain file
    Folder,
    Link, // a symbolic link, not followed
    Other // a pipe, a device, a socket; a loop of links
};

// An object's identity within the file system (a device and an inode; a volume and a file
// index): the working directory removed and made again is another folder under the same path.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId& other) const {
        return volume == other.volume && index == other.index;
    }
    bool operator!=(const FileId& other) const { return !(*this == other); }
};

// One look at a path, as the platform's file system answers it.
struct Entry {
    EntryKind kind = EntryKind::Missing; // the name itself, a link not followed
    bool leadsToFolder = false;          // the path, links followed, is a folder
    FileId id;                           // what the path leads to, links followed
    std::string linkTarget;              // a link's text as written in it
};
using LookUp = std::function<Entry(const std::string& path)>;

// A change the platform's watcher saw. Paths use '/' between their parts.
enum class Change {
    // A name in a watched folder: made, written (a write not yet closed), written and
    // closed, its mode or owner changed, renamed into or out of the folder, removed.
    Created,
    Written,
    WrittenClosed,
    Attrib,
    MovedTo,
    MovedFrom,
    Deleted,
    // The watched file itself (file()), written through any of its names.
    FileWritten,
    FileWrittenClosed,
    // A watched folder itself removed, moved or unmounted.
    FolderGone,
    // Events were lost: anything may have changed.
    Overflow
};

struct WatchEvent {
    Change change = Change::Overflow;
    std::string folder; // one of folders(), for a name's change and FolderGone
    std::string name;   // the name in that folder, for a name's change
};

// The shader file fileName in the working directory directory, an absolute path, followed by
// that path: the working directory removed or moved away and a folder made there again is
// taken up (a return), and its file is a save. The name's links are followed, each link's
// folder watched, and the folder where the last one's target is or would be; a folder that
// is missing is watched through the nearest one above it that is there.
//
// A save is a write closed, a rename onto a name of the file, or a change of its mode, or a
// link made or pointed elsewhere, another file put under a name of it (a hard link made
// there), a file appearing, or a return, as long as the name then leads to something: a
// removal alone is no save. The settle time runs from the last change of the file, its links
// or its target; other names in the same folders neither start nor extend it (a removal of
// one from the working directory only has the directory looked at, once all is still).
class SaveDetection {
  public:
    // Looks at the file system for what to watch; no save.
    SaveDetection(std::string directory, std::string fileName, LookUp lookUp);

    // Takes an event seen at now.
    void take(const WatchEvent& event, SaveClock::time_point now);
    // When the settle time under way ends; none while nothing is under way, when the
    // watcher waits without a timeout.
    std::optional<SaveClock::time_point> settleEnd() const;
    // At or after settleEnd(): the steps are over. Looks at the file system again (what to
    // watch may change), and says whether they made a save. False, and nothing done, before.
    // What is watched anew is looked at once more one settle time later, so that a change
    // made before its watch was in place is not missed. While the file is written and not
    // yet closed, nothing is decided: its close is waited for, without a timeout.
    bool settle(SaveClock::time_point now);

    // What to watch now: folders for changes of the names in them, and the file itself
    // ("" for none) for writes through any of its names. Each folder is given once.
    const std::vector<std::string>& folders() const { return folders_; }
    const std::string& file() const { return file_; }
    // Whether no folder is at the working directory's path, since the last look.
    bool directoryGone() const { return gone_; }
    // How many times a folder has been taken up at that path since the start: each is a
    // folder to change to.
    unsigned directoryReturns() const { return returns_; }

  private:
    struct Name {
        std::string folder;
        std::string name;
        bool operator==(const Name& other) const {
            return folder == other.folder && name == other.name;
        }
    };
    // What the file's name leads to: its links (each "path>text") and what the last leads to.
    struct Chain {
        std::vector<std::string> links;
        std::string end;
        EntryKind endKind = EntryKind::Missing;
        FileId endId;
        bool operator==(const Chain& other) const {
            return links == other.links && end == other.end && endKind == other.endKind &&
                   endId == other.endId;
        }
        bool operator!=(const Chain& other) const { return !(*this == other); }
    };

    void lookAgain();
    void watchName(const std::string& path);
    bool ours(const WatchEvent& event) const;

    std::string directory_;
    std::string fileName_;
    LookUp lookUp_;
    FileId entered_;          // the folder at directory_ the program is in
    Chain chain_;             // as last looked at
    std::vector<Name> names_; // the names whose changes count
    std::vector<std::string> folders_;
    std::string file_;
    bool gone_ = false;
    unsigned returns_ = 0;
    bool pending_ = false; // a settle time under way
    SaveClock::time_point end_{};
    bool saveSeen_ = false; // among the changes under way, one that makes a save
    bool writing_ = false;  // the file written since its last close: its close is waited for
};
