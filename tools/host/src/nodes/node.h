// nodes/: the plug-ins of a measurement, each a node loaded as a module of its own.
//
// The nodes of a measurement: each plug-in loaded as a module of its own
// (the same file twice gets a private copy, so that each has its own
// globals), with its own emulator: its host handle and table. The nodes
// share the value store and the outputs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host_table/emulator.h"
#include "nodes/plugin.h"

namespace qvhost {

struct NodeFile {
    std::string name;  // from the file name, or --node NAME=PLUGIN
    std::string path;
};

// The names of plug-ins given without one: the file name without its
// directory and extension; a name taken twice gets "#2", "#3", ...
std::vector<NodeFile> nameNodes(const std::vector<std::pair<std::string, std::string>>& given);

class Node {
public:
    // Loads `nodeFile.path`; `privateCopy`: from a copy of the file in a
    // directory of its own, removed at destruction.
    Node(NodeFile nodeFile, bool privateCopy);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& name() const { return nodeFile_.name; }
    const std::string& path() const { return nodeFile_.path; }
    Plugin& plugin() { return *plugin_; }
    const EntryPoints& entry() const { return plugin_->entry(); }
    void attach(std::unique_ptr<Emulator> emulator) { emulator_ = std::move(emulator); }
    Emulator& emulator() { return *emulator_; }

private:
    NodeFile nodeFile_;
    std::string copyDir_;
    std::unique_ptr<Plugin> plugin_;
    std::unique_ptr<Emulator> emulator_;
};

// Loads every node, a private copy for each file loaded before.
std::vector<std::unique_ptr<Node>> loadNodes(const std::vector<NodeFile>& nodeFiles);

}  // namespace qvhost
