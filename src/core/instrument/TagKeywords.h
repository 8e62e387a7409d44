#pragma once
// The two keyword sets of the tag format. Definition lists are read with the
// plain set; an instrument's own definition ("My Instrument") is written with
// the "Def" set and read with either.

#include <string>

namespace kestrel {

struct TagKeywords {
  std::string name;
  std::string source;
  std::string comment;
  std::string exptype;
  std::string compress;
  std::string type;
  std::string dotSource;  // "<attribute><dotSource>" keys set an attribute's source
  std::string dotType;    // "<attribute><dotType>" keys set an attribute's type

  // "name", "source", "comment", "exptype", "compress", "type", ".source", ".type"
  static const TagKeywords& Plain();
  // The same, each followed by "Def".
  static const TagKeywords& Def();
  static const TagKeywords& Of(bool def) { return def ? Def() : Plain(); }

  // Whether `key` is one of the six property keywords.
  bool IsProperty(const std::string& key) const {
    return key == name || key == source || key == comment || key == exptype || key == compress || key == type;
  }
};

inline const TagKeywords& TagKeywords::Plain() {
  static const TagKeywords set{"name", "source", "comment", "exptype", "compress", "type", ".source", ".type"};
  return set;
}

inline const TagKeywords& TagKeywords::Def() {
  static const TagKeywords set{"nameDef",     "sourceDef", "commentDef", "exptypeDef",
                               "compressDef", "typeDef",   ".sourceDef", ".typeDef"};
  return set;
}

}  // namespace kestrel
