// A control's name for a screen reader where its window text is not its name (an edit's
// window text is what it holds): the system's accessible object for the window, as
// WM_GETOBJECT would give it, with that name.
#include <oleacc.h>

#include <string>

#include "platform/vcl/gui/win32native.h"

namespace vcl {

namespace {

// Everything is the system object's but the name of the control itself.
class TNamedAccessible final : public IAccessible {
public:
    TNamedAccessible(IAccessible* Inner, std::wstring Name)
        : inner_(Inner), name_(std::move(Name)) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Out) override {
        if (!Out)
            return E_POINTER;
        if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IDispatch) ||
            IsEqualIID(Iid, IID_IAccessible)) {
            *Out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        return inner_->QueryInterface(Iid, Out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            inner_->Release();
            delete this;
        }
        return left;
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* Count) override {
        return inner_->GetTypeInfoCount(Count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT Index, LCID Locale, ITypeInfo** Info) override {
        return inner_->GetTypeInfo(Index, Locale, Info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID Iid, LPOLESTR* Names, UINT Count, LCID Locale,
                                            DISPID* Ids) override {
        return inner_->GetIDsOfNames(Iid, Names, Count, Locale, Ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID Id, REFIID Iid, LCID Locale, WORD Flags,
                                     DISPPARAMS* Params, VARIANT* Result, EXCEPINFO* Exception,
                                     UINT* ArgError) override {
        return inner_->Invoke(Id, Iid, Locale, Flags, Params, Result, Exception, ArgError);
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT Child, BSTR* Name) override {
        if (!Name)
            return E_POINTER;
        if (Child.vt == VT_I4 && Child.lVal == CHILDID_SELF) {
            *Name = SysAllocString(name_.c_str());
            return *Name ? S_OK : E_OUTOFMEMORY;
        }
        return inner_->get_accName(Child, Name);
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** Parent) override {
        return inner_->get_accParent(Parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* Count) override {
        return inner_->get_accChildCount(Count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT Child, IDispatch** Out) override {
        return inner_->get_accChild(Child, Out);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT Child, BSTR* Value) override {
        return inner_->get_accValue(Child, Value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT Child, BSTR* Text) override {
        return inner_->get_accDescription(Child, Text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT Child, VARIANT* Role) override {
        return inner_->get_accRole(Child, Role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT Child, VARIANT* State) override {
        return inner_->get_accState(Child, State);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT Child, BSTR* Help) override {
        return inner_->get_accHelp(Child, Help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* File, VARIANT Child, long* Topic) override {
        return inner_->get_accHelpTopic(File, Child, Topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT Child, BSTR* Shortcut) override {
        return inner_->get_accKeyboardShortcut(Child, Shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* Child) override {
        return inner_->get_accFocus(Child);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* Children) override {
        return inner_->get_accSelection(Children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT Child, BSTR* Action) override {
        return inner_->get_accDefaultAction(Child, Action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long Flags, VARIANT Child) override {
        return inner_->accSelect(Flags, Child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* Left, long* Top, long* Width, long* Height,
                                          VARIANT Child) override {
        return inner_->accLocation(Left, Top, Width, Height, Child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long Direction, VARIANT Start, VARIANT* End) override {
        return inner_->accNavigate(Direction, Start, End);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long Left, long Top, VARIANT* Child) override {
        return inner_->accHitTest(Left, Top, Child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT Child) override {
        return inner_->accDoDefaultAction(Child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT Child, BSTR Name) override {
        return inner_->put_accName(Child, Name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT Child, BSTR Value) override {
        return inner_->put_accValue(Child, Value);
    }

private:
    ~TNamedAccessible() = default;

    IAccessible* inner_;
    std::wstring name_;
    ULONG refs_ = 1;
};

} // namespace

LRESULT NamedAccessible(HWND Handle, WPARAM WParam, LPARAM LParam, const std::wstring& Name) {
    if (static_cast<LONG>(LParam) != OBJID_CLIENT)
        return 0;
    IAccessible* inner = nullptr;
    if (FAILED(CreateStdAccessibleObject(Handle, OBJID_CLIENT, IID_IAccessible,
                                         reinterpret_cast<void**>(&inner))) ||
        !inner)
        return 0;
    auto* const named = new TNamedAccessible(inner, Name);
    const LRESULT result = LresultFromObject(IID_IAccessible, WParam, named);
    named->Release(); // LresultFromObject holds its own reference
    return result;
}

} // namespace vcl
