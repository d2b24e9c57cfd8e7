// Value objects: the local values of input ports, and the property holders
// among them, which tell their owning node when a value really changes.
//
// A value object is a member of its node and has no reference count of its
// own: release and add-ref go to the node. It answers three identifiers
// with itself: IUnknown, the store interface of its type (key 512 + type
// code) and the value interface of its type (key 12963 + type code).
//
//   class CMyNode : public CTableNode {
//     void on_size_changed(uint32_t input);
//     TPropertyHolder<type_code::kFloat, CMyNode> m_size{this, 1, &CMyNode::on_size_changed, nullptr, 1.0f};
//     TValueObject<type_code::kColour> m_colour{this, StoredColour{{0, 0, 0, 1}}};
//   };
//
// Index
//   - TValueInterface<Code>: the seven operations, and the interface names
//   - TValueObject<Code>: a plain value object
//   - TPropertyHolder<Code, Owner>: a value object with owner hooks
#pragma once

#include <cstdint>
#include <utility>

#include "node/node.h"
#include "node/values/value_types.h"

// ---------------------------------------------------------------------------
// TValueInterface
// ---------------------------------------------------------------------------
template <uint32_t Code>
class TValueInterface : public IUnknown {
 public:
  using value_type = value_type_t<Code>;
  static constexpr uint32_t kTypeCode = Code;

  // The value interface (12963 + code) and the store interface (512 + code).
  HALVREN_INTERFACE_ID(iid, interface_key::IValueBase + Code)
  HALVREN_INTERFACE_ID(store_iid, interface_key::IStoreBase + Code)

  // Stores the value when it differs from the stored one; a property holder
  // then calls its owner's change hook. The first argument is not used.
  virtual void set(uint32_t unused, value_type value) = 0;
  // Stores nothing; a property holder calls its owner's second hook.
  virtual void notify(uint32_t unused, value_type value) = 0;
  // As set, with the pointed-to value; a null pointer changes nothing.
  virtual void set_from_pointer(const value_type* value) = 0;
  // The stored value.
  virtual value_type* value_address() = 0;

 protected:
  ~TValueInterface() = default;
};

using IFloatValue = TValueInterface<type_code::kFloat>;
using IIntValue = TValueInterface<type_code::kInt>;
using IVector3Value = TValueInterface<type_code::kVector3>;
using IPoint3Value = TValueInterface<type_code::kPoint3>;
using IVector2Value = TValueInterface<type_code::kVector2>;
using IMatrixValue = TValueInterface<type_code::kMatrix4>;
using IBoxValue = TValueInterface<type_code::kBox3>;
using IQuaternionValue = TValueInterface<type_code::kQuaternion>;
using IPoint2Value = TValueInterface<type_code::kPoint2>;
using IUIntValue = TValueInterface<type_code::kUInt>;
using IQuatTranslationValue = TValueInterface<type_code::kQuatTranslation>;
using IColourValue = TValueInterface<type_code::kColour>;
using IPackedColourValue = TValueInterface<type_code::kPackedColour>;
using IFrustumValue = TValueInterface<type_code::kFrustum>;
using IRectFrustumValue = TValueInterface<type_code::kRectFrustum>;
using IEllipseFrustumValue = TValueInterface<type_code::kEllipseFrustum>;
using ICircleFrustumValue = TValueInterface<type_code::kCircleFrustum>;
using IElementTypeValue = TValueInterface<type_code::kElementType>;
using IBoolOpValue = TValueInterface<type_code::kBoolOp>;
using IStringValue = TValueInterface<type_code::kString>;
using IBoolValue = TValueInterface<type_code::kBool>;
using IIntRectValue = TValueInterface<type_code::kIntRect>;
using IFloatRectValue = TValueInterface<type_code::kFloatRect>;
using IPolygonValue = TValueInterface<type_code::kPolygon3>;

// Queries object for the value interface of Code; null when it lacks it.
template <uint32_t Code>
TValueInterface<Code>* query_value_interface(IUnknown* object) {
  if (!object) return nullptr;
  void* out = nullptr;
  if (object->QueryInterface(TValueInterface<Code>::iid(), &out) != S_OK) return nullptr;
  return static_cast<TValueInterface<Code>*>(out);
}

// ---------------------------------------------------------------------------
// TValueObject
// ---------------------------------------------------------------------------
template <uint32_t Code>
class TValueObject : public TValueInterface<Code> {
 public:
  using value_type = value_type_t<Code>;

  explicit TValueObject(INode* owner, value_type initial = value_type{})
      : m_owner(owner), m_value(std::move(initial)) {}
  TValueObject(const TValueObject&) = delete;
  TValueObject& operator=(const TValueObject&) = delete;
  virtual ~TValueObject() = default;

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, TValueInterface<Code>::store_iid()) ||
        is_equal_guid(riid, TValueInterface<Code>::iid())) {
      *out = static_cast<TValueInterface<Code>*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG Release() override { return m_owner ? m_owner->Release() : 1; }
  LONG AddRef() override { return m_owner ? m_owner->AddRef() : 1; }

  void set(uint32_t, value_type value) override { store(value); }
  void notify(uint32_t, value_type) override { on_notify(); }
  void set_from_pointer(const value_type* value) override {
    if (value) store(*value);
  }
  value_type* value_address() override { return &m_value; }

  // The owner's direct access: reading, and changing without any hook.
  const value_type& get() const { return m_value; }
  value_type& value() { return m_value; }
  INode* owner() const { return m_owner; }

  // Stores value when it differs from the stored one and runs the change
  // hook; returns true when it stored.
  bool store(const value_type& value) {
    if (values_equal(m_value, value)) return false;
    m_value = value;
    on_changed();
    return true;
  }

 protected:
  virtual void on_changed() {}
  virtual void on_notify() {}

 private:
  INode* m_owner;
  value_type m_value;
};

// ---------------------------------------------------------------------------
// TPropertyHolder: knows its input index and passes it to the owner's change
// hook (set, set from pointer, when the value differs) and second hook
// (notify). Either hook may be null.
// ---------------------------------------------------------------------------
template <uint32_t Code, class Owner>
class TPropertyHolder : public TValueObject<Code> {
 public:
  using value_type = value_type_t<Code>;
  using Hook = void (Owner::*)(uint32_t input);

  TPropertyHolder(Owner* owner, uint32_t input, Hook change_hook, Hook notify_hook = nullptr,
                  value_type initial = value_type{})
      : TValueObject<Code>(owner, std::move(initial)),
        m_owner(owner),
        m_input(input),
        m_change_hook(change_hook),
        m_notify_hook(notify_hook) {}

  uint32_t input_index() const { return m_input; }

 protected:
  void on_changed() override {
    if (m_owner && m_change_hook) (m_owner->*m_change_hook)(m_input);
  }
  void on_notify() override {
    if (m_owner && m_notify_hook) (m_owner->*m_notify_hook)(m_input);
  }

 private:
  Owner* m_owner;
  uint32_t m_input;
  Hook m_change_hook;
  Hook m_notify_hook;
};
