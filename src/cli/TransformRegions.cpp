/*
 * Reads the whole regions file into memory, parses it with pugixml and turns each element child of
 * the first "delete" element, found at any depth, into a Region numbered from 1 in document order.
 * The snapshot is cleared first, so on every failure it is left empty and `error` holds the
 * reason. A parse error names a line, which LineOf counts from the parser's byte offset. Missing
 * child elements or attributes leave the Region's own values.
 */
#include "TransformRegions.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrel::cli {

namespace {

// A number as the file writes it ("%f", C locale); 0 when it is not one.
double Number(const pugi::xml_attribute& a) {
  const char* text = a.as_string();
  char* end = nullptr;
  // strtod leaves `end` at `text` only when no number could be read, and only that case gives 0.
  // Text after a number is ignored, so "1.5mm" gives 1.5.
  const double v = std::strtod(text, &end);
  return end == text ? 0.0 : v;
}

void ReadAxis(const pugi::xml_node& element, RegionAxis& axis) {
  // An absent axis element leaves all three fields of the axis as they were.
  if (!element) return;
  if (pugi::xml_attribute name = element.attribute("name")) axis.name = name.as_string();
  if (pugi::xml_attribute from = element.attribute("from")) axis.from = Number(from);
  if (pugi::xml_attribute to = element.attribute("to")) axis.to = Number(to);
}

// The line of a byte offset of the text.
int LineOf(const std::string& text, std::ptrdiff_t offset) {
  int line = 1;
  for (std::ptrdiff_t i = 0; i < offset && i < static_cast<std::ptrdiff_t>(text.size()); ++i)
    if (text[static_cast<std::size_t>(i)] == '\n') ++line;
  return line;
}

}  // namespace

bool ReadTransformRegions(const std::string& fileName, RegionSnapshot& regions, std::string& error) {
  regions.clear();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    error = "cannot open the regions file " + fileName;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(content.data(), content.size());
  if (!parsed) {
    error = fileName + " is not a regions file: at line " + std::to_string(LineOf(content, parsed.offset)) + ": " +
            parsed.description();
    return false;
  }
  // "//delete" selects the first delete element in document order, so any later delete element is
  // not read.
  const pugi::xpath_node list = document.select_node("//delete");
  if (!list) {
    error = fileName + " is not a regions file: it has no \"delete\" element";
    return false;
  }
  for (pugi::xml_node element : list.node().children()) {
    // Text and comments between the regions are skipped, so they take no number.
    if (element.type() != pugi::node_element) continue;
    Region r;
    // size() is read before each push_back, so the kept elements are numbered 1, 2, 3 and so on.
    r.number = static_cast<int>(regions.size()) + 1;
    r.kind = element.name();
    // A child without a name attribute gives "", because as_string returns an empty string for a
    // missing attribute.
    if (pugi::xml_node n = element.child("Detector")) r.detector = n.attribute("name").as_string();
    if (pugi::xml_node n = element.child("Entry")) r.entry = n.attribute("name").as_string();
    if (pugi::xml_node n = element.child("From")) r.fromName = n.attribute("name").as_string();
    if (pugi::xml_node n = element.child("To")) r.toName = n.attribute("name").as_string();
    ReadAxis(element.child("XAxis"), r.x);
    ReadAxis(element.child("YAxis"), r.y);
    ReadAxis(element.child("ZAxis"), r.z);
    ReadAxis(element.child("PAxis"), r.parameter);
    regions.push_back(r);
  }
  return true;
}

}  // namespace kestrel::cli
