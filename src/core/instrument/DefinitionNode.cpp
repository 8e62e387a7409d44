/*
 * Implements the linked definition tree, in which each node owns its first child and its next
 * sibling. The insertion helpers allocate nodes and wire parent, previous and next. Destruction
 * and DefinitionWalk use explicit stacks instead of recursion, so long sibling lists and deep
 * trees do not grow the call stack. CountNodes and TreeDepth are built on the walk's pre-order and
 * depth.
 */
#include "instrument/DefinitionNode.h"

#include <algorithm>

namespace kestrel {

DefinitionNode::~DefinitionNode() {
  // Unlinked first, so that deleting a node never reaches its own lists.
  std::vector<DefinitionNode*> pending;
  if (firstChild) pending.push_back(firstChild);
  if (next) pending.push_back(next);
  firstChild = nullptr;
  next = nullptr;
  // Each popped node's child and sibling are taken over before its links are cleared, so its own
  // destructor finds nothing and each node is deleted exactly once. The destructor does not touch
  // `previous` or `parent`; callers reset the link that pointed here.
  while (!pending.empty()) {
    DefinitionNode* node = pending.back();
    pending.pop_back();
    if (node->firstChild) pending.push_back(node->firstChild);
    if (node->next) pending.push_back(node->next);
    node->firstChild = nullptr;
    node->next = nullptr;
    delete node;
  }
}

// The destructor of `first` deletes its following siblings and all subtrees.
void DestroyList(DefinitionNode* first) { delete first; }

void DefinitionNode::CopyFields(const DefinitionNode& from) {
  // Self-copy is a no-op; the links and `flags` are never copied.
  if (&from == this) return;
  dimensions = from.dimensions;
  doc = from.doc;
  comment = from.comment;
  name = from.name;
  className = from.className;
  source = from.source;
  type = from.type;
  standard = from.standard;
  experimentTypes = from.experimentTypes;
  compress = from.compress;
}

void DefinitionNode::ClearFields() {
  className.clear();
  name.clear();
  type.clear();
  dimensions.clear();
  comment.clear();
  doc.clear();
  source.clear();
  experimentTypes.clear();
  compress.clear();
  standard = 0;
  flags = 0;
}

// Walks the whole child list on every call.
DefinitionNode* DefinitionNode::LastChild() const {
  DefinitionNode* child = firstChild;
  while (child && child->next) child = child->next;
  return child;
}

DefinitionNode* DefinitionNode::LastSibling() {
  DefinitionNode* node = this;
  while (node->next) node = node->next;
  return node;
}

DefinitionNode* DefinitionNode::AppendChild() {
  DefinitionNode* last = LastChild();
  if (!last) {
    firstChild = new DefinitionNode;
    firstChild->parent = this;
    return firstChild;
  }
  // InsertAfter takes its parent from the last child, which is this node.
  return last->InsertAfter();
}

DefinitionNode* DefinitionNode::PrependChild() {
  auto* node = new DefinitionNode;
  node->parent = this;
  // The new first child keeps a null `previous`, as every first child has.
  node->next = firstChild;
  if (firstChild) firstChild->previous = node;
  firstChild = node;
  return node;
}

DefinitionNode* DefinitionNode::AppendSibling() { return LastSibling()->InsertAfter(); }

DefinitionNode* DefinitionNode::InsertAfter() {
  auto* node = new DefinitionNode;
  // The new node takes this node's parent and is owned by this node through `next`.
  node->parent = parent;
  node->previous = this;
  node->next = next;
  if (next) next->previous = node;
  next = node;
  return node;
}

void DefinitionNode::DestroyChildren() {
  DestroyList(firstChild);
  // Reset after deleting so that no dangling link remains.
  firstChild = nullptr;
}

void DefinitionNode::DestroyFollowingSiblings() {
  DestroyList(next);
  next = nullptr;
}

// `pending_` holds, for each opened child list, the sibling at which the walk resumes. A null may
// be pushed when a node has no next sibling, so this loop pops past nulls. For example, with A
// having child B and sibling C: A is returned at depth 0 and C is pushed; then B is returned at
// depth 1; then C is popped and returned at depth 0.
WalkEntry DefinitionWalk::Next() {
  while (!node_ && !pending_.empty()) {
    node_ = pending_.back();
    pending_.pop_back();
  }
  if (!node_) return {nullptr, 0};
  DefinitionNode* node = node_;
  // The depth is read before the push, so the list itself is at 0.
  const std::size_t depth = pending_.size();
  if (node->firstChild) {
    pending_.push_back(node->next);
    node_ = node->firstChild;
  } else {
    node_ = node->next;
  }
  return {node, depth};
}

std::size_t CountNodes(const DefinitionNode* list) {
  std::size_t count = 0;
  ForEachNode(list, [&](const DefinitionNode&) { ++count; });
  return count;
}

std::size_t TreeDepth(const DefinitionNode* list) {
  std::size_t deepest = 0;
  DefinitionWalk walk(const_cast<DefinitionNode*>(list));
  // Depth + 1 makes a list without children give 1; a null list yields no entries and gives 0.
  for (WalkEntry e = walk.Next(); e.node; e = walk.Next()) deepest = std::max(deepest, e.depth + 1);
  return deepest;
}

}  // namespace kestrel
