// Owned<T, Delete>: holds a library object in a test and calls its delete operation at scope end.
#pragma once

// Usage: Owned<HtmlStruct, Html_Delete> doc; Html_Create(doc.out()); Html_Parse(doc.get(), ...);
template <class T, auto Delete>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* object) : object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  T** out() { return &object_; }             // the address a create operation fills
  T* get() const { return object_; }         // the object, or null
  T* operator->() const { return object_; }  // member access
  T* release() {                             // gives up ownership
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  void reset() {  // deletes the object now (the delete operation nulls the pointer)
    if (object_ != nullptr) Delete(&object_);
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};
