#pragma once
// The checks of an instrument definition, each a text of report lines ending
// in "\r\n".

#include <string>
#include <vector>

namespace kestrel {

class DefinitionList;
class DefinitionNode;

// Whether `source` names an entry of the control-system list: after a leading
// '/' is dropped, the text before its first '/' is the name of an entry of
// the list and the whole text is a path in that entry's definition. A source
// without '/' is never found.
bool IsKnownSource(const std::string& source, const DefinitionList& resources);

// "Missing source in <path> : <source>" for every node whose source (cut
// before its first '[') is a real source -- not empty, "$empty", "$none",
// "NexusAPI/Automatic" or a link -- that the control-system list does not hold.
std::string CheckSources(const DefinitionNode* tree, const DefinitionList& resources);

// "Empty Entry: <path> " for every node of a standard class without source.
std::string ReportEmptyEntries(const DefinitionNode* tree);

// "Source not used: <source>  (0)" for every value of the control-system
// trees (the path of each leaf without its first component) that no source of
// `tree` refers to (with or without a leading '/' and an index), in sorted
// order.
std::string CollectSources(const DefinitionNode* tree, const std::vector<const DefinitionNode*>& controlTrees);

// The editor's "Check It" report: CheckSources, CollectSources over the
// trees of `resources`, then ReportEmptyEntries.
std::string CheckInstrument(const DefinitionNode* tree, const DefinitionList& resources);

}  // namespace kestrel
