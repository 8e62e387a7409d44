#pragma once
// The texts the XML side-file readers and writers show or return. Callers use
// them verbatim so that every file kind reports the same failure the same way.

namespace kestrel {

// Shown when no XML document can be created.
inline constexpr char kNoXmlDomMessage[] = "No access to XML DOM.";
// Returned by the efficiency and definition readers when no XML document can
// be created (the message above is shown first).
inline constexpr char kNoXmlDomResult[] = "!NO ACCESS TO CML DOM";
// Shown when a settings, fit or region file does not load.
inline constexpr char kCanNotLoadFileMessage[] = "Can not load file.";
// Returned by the definition reader when its file does not load.
inline constexpr char kFileCanNotOpenResult[] = "!File can not open";
// Start of the message a writer shows when its composed text does not parse
// (see FormatParseFailure in XmlDocument.h).
inline constexpr char kParseFailurePrefix[] = "At line ";

}  // namespace kestrel
