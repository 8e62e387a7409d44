#pragma once
// Owning wrapper of an HDF5 identifier: closes it with the matching H5?close.

#include <hdf5.h>

#include <utility>

namespace kestrel {

class Hdf5Id {
 public:
  using Closer = herr_t (*)(hid_t);

  Hdf5Id() = default;
  Hdf5Id(hid_t id, Closer closer) : id_(id), closer_(closer) {}
  ~Hdf5Id() { Reset(); }
  Hdf5Id(Hdf5Id&& other) noexcept : id_(std::exchange(other.id_, -1)), closer_(other.closer_) {}
  Hdf5Id& operator=(Hdf5Id&& other) noexcept {
    if (this != &other) {
      Reset();
      id_ = std::exchange(other.id_, -1);
      closer_ = other.closer_;
    }
    return *this;
  }
  Hdf5Id(const Hdf5Id&) = delete;
  Hdf5Id& operator=(const Hdf5Id&) = delete;

  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up the identifier without closing it.
  hid_t Release() { return std::exchange(id_, -1); }

  // Closes the identifier; returns false when the library reports a failure.
  bool Reset() {
    bool ok = true;
    if (id_ >= 0 && closer_) ok = closer_(id_) >= 0;
    id_ = -1;
    return ok;
  }

 private:
  hid_t id_ = -1;
  Closer closer_ = nullptr;
};

inline Hdf5Id Hdf5Type(hid_t id) { return Hdf5Id(id, H5Tclose); }
inline Hdf5Id Hdf5Space(hid_t id) { return Hdf5Id(id, H5Sclose); }
inline Hdf5Id Hdf5Attr(hid_t id) { return Hdf5Id(id, H5Aclose); }
inline Hdf5Id Hdf5Group(hid_t id) { return Hdf5Id(id, H5Gclose); }
inline Hdf5Id Hdf5Data(hid_t id) { return Hdf5Id(id, H5Dclose); }
inline Hdf5Id Hdf5Plist(hid_t id) { return Hdf5Id(id, H5Pclose); }
inline Hdf5Id Hdf5Object(hid_t id) { return Hdf5Id(id, H5Oclose); }

}  // namespace kestrel
