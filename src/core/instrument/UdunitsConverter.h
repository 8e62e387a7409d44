#pragma once
// Converting a UDunits text file into the units section of an attribute
// definition file (tag format):
//
//   <Attribute>
//   <units>
//   <section_name>
//   <meter type="NX_CHAR" unitsdef="meter = m"> {length} </meter>
//   ...
//   </section_name>
//   </units>
//   </Attribute>
//
// A line beginning with '#' starts a section named by the line from its third
// character on (blanks become '_'). Any other line holds the unit's name, a
// second word, the definition and, after '#', a comment. Names, the definition
// and the comment are written so that the tag reader reads them back
// unchanged (see TagEscape.h).

#include <string>
#include <string_view>

namespace kestrel {

// The units body for a whole UDunits text (CR LF or LF line ends).
std::string ConvertUdunitsText(std::string_view text);

// The units body for a UDunits file; false when it cannot be read or is no
// UTF-8 text (`why`, when given, then says so: the system's reason, the size
// bound or the line that is no UTF-8; `opened` whether the file was read).
bool ConvertUdunitsFile(const std::string& path, std::string& body, std::string* why = nullptr,
                        bool* opened = nullptr);

}  // namespace kestrel
