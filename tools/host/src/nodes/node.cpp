// nodes/: the plug-ins of a measurement, each a node loaded as a module of its own.

#include "nodes/node.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace qvhost {

namespace fs = std::filesystem;

std::vector<NodeFile> nameNodes(const std::vector<std::pair<std::string, std::string>>& given) {
    std::vector<NodeFile> nodeFiles;
    std::set<std::string> taken;
    for (const auto& [name, path] : given) {
        if (!name.empty()) taken.insert(name);
    }
    for (const auto& [name, path] : given) {
        if (!name.empty()) {
            nodeFiles.push_back(NodeFile{name, path});
            continue;
        }
        const std::string base = fs::path(path).stem().string();
        std::string chosen = base;
        for (int n = 2; taken.count(chosen) != 0; ++n) chosen = base + "#" + std::to_string(n);
        taken.insert(chosen);
        nodeFiles.push_back(NodeFile{chosen, path});
    }
    return nodeFiles;
}

namespace {

// A directory of its own for a copy of a plug-in file.
std::string makeCopyDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = fs::temp_directory_path() /
                             ("qorvend-node-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) return dir.string();
    }
    throw std::runtime_error("no temporary directory for a copy of a plug-in");
}

}  // namespace

Node::Node(NodeFile nodeFile, bool privateCopy) : nodeFile_(std::move(nodeFile)) {
    std::string loadPath = nodeFile_.path;
    if (privateCopy) {
        std::error_code ec;
        if (!fs::is_regular_file(nodeFile_.path, ec)) throw std::runtime_error(nodeFile_.path + ": no such plug-in file");
        copyDir_ = makeCopyDir();
        const fs::path copy = fs::path(copyDir_) / fs::path(nodeFile_.path).filename();
        fs::copy_file(nodeFile_.path, copy, ec);
        if (ec) {
            fs::remove_all(copyDir_, ec);
            throw std::runtime_error(nodeFile_.path + ": could not copy the plug-in for node \"" + nodeFile_.name +
                                     "\": " + ec.message());
        }
        loadPath = copy.string();
    }
    try {
        plugin_ = std::make_unique<Plugin>(loadPath);
    } catch (const std::runtime_error& e) {
        std::error_code ec;
        if (!copyDir_.empty()) fs::remove_all(copyDir_, ec);
        // Errors name the file the user gave, not the copy.
        std::string message = e.what();
        if (loadPath != nodeFile_.path && message.rfind(loadPath, 0) == 0) message = nodeFile_.path + message.substr(loadPath.size());
        throw std::runtime_error(message);
    }
#if !defined(_WIN32)
    // The loaded module stays mapped without its file: gone at once, even
    // when the process later ends without unloading it.
    if (!copyDir_.empty()) {
        std::error_code ec;
        fs::remove_all(copyDir_, ec);
        copyDir_.clear();
    }
#endif
}

Node::~Node() {
    emulator_.reset();
    plugin_.reset();
    // Windows: a plug-in left loaded (its Main still runs) keeps its copy;
    // the process ends without this destructor then.
    if (!copyDir_.empty()) {
        std::error_code ec;
        fs::remove_all(copyDir_, ec);
    }
}

std::vector<std::unique_ptr<Node>> loadNodes(const std::vector<NodeFile>& nodeFiles) {
    std::vector<std::unique_ptr<Node>> nodes;
    std::set<std::string> loaded;
    for (const NodeFile& nodeFile : nodeFiles) {
        std::error_code ec;
        fs::path canonical = fs::weakly_canonical(nodeFile.path, ec);
        const std::string key = ec ? nodeFile.path : canonical.string();
        const bool again = !loaded.insert(key).second;
        nodes.push_back(std::make_unique<Node>(nodeFile, again));
    }
    return nodes;
}

}  // namespace qvhost
