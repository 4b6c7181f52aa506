// The host calls every operation by its position in the interface. These tests declare the
// interfaces a second time, as a host compiled on its own would see them, and check that a call
// made through our header lands in the operation of the same name in that independent layout.
#include <gtest/gtest.h>

#include <type_traits>
#include <string>
#include <vector>

#include "repman/repman.h"

namespace repman {
namespace {

// A call through our header on an object of the independent layout: the dynamic type is
// foreign on purpose, so the sanitizer's type check of the call is switched off here.
#if defined(__clang__) || defined(__GNUC__)
#define FOREIGN_CALL __attribute__((no_sanitize("vptr"), noinline))
#else
#define FOREIGN_CALL
#endif

// Hides where a pointer came from, so that the optimizer cannot tie the call to the object's
// real class and decide that a call through the other declaration cannot happen.
template <typename Interface>
Interface* Opaque(void* object) {
    // The empty assembly claims to read and rewrite the pointer, so the compiler must treat the
    // result as an unknown address. Without it, the compiler could see the recorder's class behind
    // the pointer and resolve or drop the call, and no table lookup would be tested.
    asm volatile("" : "+r"(object));
    // A cast from void* adjusts nothing: the address is taken as it is. Callers therefore first
    // convert their object to the host-side layout, so that the address is that of the part
    // holding the table under test.
    return static_cast<Interface*>(object);
}

// ---- The report manager as the host sees it: positions 0 to 33. ----
struct HostViewOfRepMan {
    // Position follows from the order of declaration, because the compiler gives virtual functions
    // their table slots in that order. Moving a line or inserting one in the middle shifts all
    // later slots, so the list may only grow at its end. It is written out by hand and not derived
    // from IXRepMan; sharing the declaration would make the comparison prove nothing.
    virtual IXUnknown* GetInterface(int32_t) = 0;                                         // 0
    virtual int32_t Release() = 0;                                                          // 1
    virtual int32_t SetRootPath(const char*) = 0;                                           // 2
    virtual int32_t GetRootPath(CString&) = 0;                                              // 3
    virtual int32_t GetReportDirectory(double, CString&) = 0;                               // 4
    virtual int32_t SetClient(IXApp*) = 0;                                                  // 5
    // Parameter types matter as much as position: the call is compiled from the header's signature
    // and received with this one, so a differing type would put arguments where the receiver does
    // not look for them.
    virtual int32_t MakeReportFileName(CString&, double, IXApp*, const char*, const char*,
                                       const char*, const char*, bool) = 0;                 // 6
    virtual int32_t GetReporting(bool&, int32_t) = 0;                                       // 7
    // Operations without a result can be recognized only by the recorded name.
    virtual void EnableReporting(int32_t) = 0;                                              // 8
    virtual void DisableReporting(int32_t) = 0;                                             // 9
    virtual int32_t GetShowReportViews(bool&) = 0;                                          // 10
    virtual void ShowReportViewsOn() = 0;                                                   // 11
    virtual void ShowReportViewsOff() = 0;                                                  // 12
    virtual int32_t SetAccountingInfo(const CString*) = 0;                                  // 13
    virtual int32_t GetAccountingInfo(CString*) = 0;                                        // 14
    virtual int32_t WriteAccountingRecord(CString, const char*, const mTime*, const mTime*, int32_t,
                                          const char*, const char*, const char*, const char*,
                                          const char*) = 0;                                 // 15
    // Strings passed by value are constructed by the calling side from the header's declaration,
    // so both declarations have to agree on value against reference for each of them.
    virtual int32_t SetIndexHeaders(CString, CString, CString, CString, CString) = 0;       // 16
    virtual int32_t GetIndexHeaders(CString*) = 0;                                          // 17
    virtual int32_t SetStorageDataGap(int32_t) = 0;                                         // 18
    virtual int32_t GetStorageDataGap(int32_t&) = 0;                                        // 19
    virtual int32_t SetIndexUpdate(int32_t) = 0;                                            // 20
    virtual int32_t GetIndexUpdate(int32_t&) = 0;                                           // 21
    virtual int32_t SetIndexPath(CString) = 0;                                              // 22
    virtual int32_t GetIndexPath(CString&) = 0;                                             // 23
    virtual int32_t SetIndexExtensions(CStringArray) = 0;                                   // 24
    virtual int32_t GetIndexExtensions(CStringArray&) = 0;                                  // 25
    virtual int32_t GenerateIndex(double, CString) = 0;                                     // 26
    // Added after the operations above, so a host built before them finds those where they were.
    virtual int32_t SetIndexJson(bool) = 0;                                                 // 27
    virtual int32_t GetIndexJson(bool&) = 0;                                                // 28
    virtual int32_t SetIndexChecksums(CString) = 0;                                         // 29
    virtual int32_t GetIndexChecksums(CString&) = 0;                                        // 30
    virtual int32_t SetIndexProgress(IndexProgressFunction, void*) = 0;                     // 31
    virtual int32_t GetLastIndexRows(const char*, int64_t&) = 0;                            // 32
    virtual int32_t GetLastIndexHashed(int64_t&, int64_t&) = 0;                             // 33
    // These two take the slots after 33, leaving the earlier numbers as they were.
    virtual int32_t SetIndexCompressed(bool) = 0;                                           // 34
    virtual int32_t GetIndexCompressed(bool&) = 0;                                          // 35

protected:
    // Protected and not virtual: it takes no slot in the table, and code holding only this
    // interface cannot delete the object through it.
    ~HostViewOfRepMan() = default;
};

// Records the name of each operation and answers with its position, so that a call that lands
// elsewhere shows in the name and in the answer.
class RepManRecorder final : public HostViewOfRepMan {
public:
    // Public so that the test can compare it after the call; it holds the names in the order in
    // which the operations were entered.
    std::vector<std::string> calls;

    // Answers null, as a pointer cannot carry a position; the caller turns that null into 0.
    IXUnknown* GetInterface(int32_t) override { return Note("GetInterface", nullptr); }
    // From here on the number given to Note is the slot of the declaration above, and the two must
    // be kept in step. A mismatch would fail the answer check even if the call landed correctly.
    int32_t Release() override { return Note("Release", 1); }
    int32_t SetRootPath(const char*) override { return Note("SetRootPath", 2); }
    int32_t GetRootPath(CString&) override { return Note("GetRootPath", 3); }
    int32_t GetReportDirectory(double, CString&) override { return Note("GetReportDirectory", 4); }
    int32_t SetClient(IXApp*) override { return Note("SetClient", 5); }
    int32_t MakeReportFileName(CString&, double, IXApp*, const char*, const char*, const char*,
                               const char*, bool) override {
        return Note("MakeReportFileName", 6);
    }
    int32_t GetReporting(bool&, int32_t) override { return Note("GetReporting", 7); }
    // Has no answer to give, so it leaves just its name.
    void EnableReporting(int32_t) override { NoteOnly("EnableReporting"); }
    void DisableReporting(int32_t) override { NoteOnly("DisableReporting"); }
    int32_t GetShowReportViews(bool&) override { return Note("GetShowReportViews", 10); }
    void ShowReportViewsOn() override { NoteOnly("ShowReportViewsOn"); }
    void ShowReportViewsOff() override { NoteOnly("ShowReportViewsOff"); }
    int32_t SetAccountingInfo(const CString*) override { return Note("SetAccountingInfo", 13); }
    int32_t GetAccountingInfo(CString*) override { return Note("GetAccountingInfo", 14); }
    int32_t WriteAccountingRecord(CString, const char*, const mTime*, const mTime*, int32_t, const char*,
                                  const char*, const char*, const char*, const char*) override {
        return Note("WriteAccountingRecord", 15);
    }
    int32_t SetIndexHeaders(CString, CString, CString, CString, CString) override {
        return Note("SetIndexHeaders", 16);
    }
    int32_t GetIndexHeaders(CString*) override { return Note("GetIndexHeaders", 17); }
    int32_t SetStorageDataGap(int32_t) override { return Note("SetStorageDataGap", 18); }
    int32_t GetStorageDataGap(int32_t&) override { return Note("GetStorageDataGap", 19); }
    int32_t SetIndexUpdate(int32_t) override { return Note("SetIndexUpdate", 20); }
    int32_t GetIndexUpdate(int32_t&) override { return Note("GetIndexUpdate", 21); }
    int32_t SetIndexPath(CString) override { return Note("SetIndexPath", 22); }
    int32_t GetIndexPath(CString&) override { return Note("GetIndexPath", 23); }
    int32_t SetIndexExtensions(CStringArray) override { return Note("SetIndexExtensions", 24); }
    int32_t GetIndexExtensions(CStringArray&) override { return Note("GetIndexExtensions", 25); }
    int32_t GenerateIndex(double, CString) override { return Note("GenerateIndex", 26); }
    int32_t SetIndexJson(bool) override { return Note("SetIndexJson", 27); }
    int32_t GetIndexJson(bool&) override { return Note("GetIndexJson", 28); }
    int32_t SetIndexChecksums(CString) override { return Note("SetIndexChecksums", 29); }
    int32_t GetIndexChecksums(CString&) override { return Note("GetIndexChecksums", 30); }
    int32_t SetIndexProgress(IndexProgressFunction, void*) override { return Note("SetIndexProgress", 31); }
    int32_t GetLastIndexRows(const char*, int64_t&) override { return Note("GetLastIndexRows", 32); }
    int32_t GetLastIndexHashed(int64_t&, int64_t&) override { return Note("GetLastIndexHashed", 33); }
    // Operations appended to the interface need an override here too, or the recorder stays
    // abstract and does not compile.
    int32_t SetIndexCompressed(bool) override { return Note("SetIndexCompressed", 34); }
    int32_t GetIndexCompressed(bool&) override { return Note("GetIndexCompressed", 35); }

private:
    // The answer's type is deduced from the argument, so one helper serves both the integer
    // operations and the null pointer of GetInterface.
    template <typename T>
    T Note(const char* name, T answer) {
        calls.emplace_back(name);
        return answer;
    }
    void NoteOnly(const char* name) { calls.emplace_back(name); }
};

// Calls the operation at `position` through our header; the answer, or the position for
// operations without one.
FOREIGN_CALL int32_t CallThroughHeader(void* object, int position) {
    // From here the compiler knows the object only as IXRepMan, so each call below picks its slot
    // by the header's order, while the table it reads was laid out by HostViewOfRepMan.
    IXRepMan& m = *Opaque<IXRepMan>(object);
    // These locals exist to give the reference and pointer parameters something valid to bind to.
    // The recorder leaves them untouched, so their values are never checked.
    CString text;
    bool flag = false;
    int32_t number = 0;
    CStringArray list;
    // Sized for the largest use: four accounting texts and five index headers.
    CString four[4], five[5];
    int64_t wide = 0;
    // Each case names its operation in the source, so the header decides the slot; the case number
    // is only the slot that is expected.
    switch (position) {
        // A null result is the expected one and becomes 0; any other pointer becomes -1.
        case 0: return m.GetInterface(1) == nullptr ? 0 : -1;
        case 1: return m.Release();
        case 2: return m.SetRootPath("D:\\");
        case 3: return m.GetRootPath(text);
        case 4: return m.GetReportDirectory(1.0, text);
        case 5: return m.SetClient(nullptr);
        case 6: return m.MakeReportFileName(text, 1.0, nullptr, "a", "b", "c", "d", true);
        case 7: return m.GetReporting(flag, 3);
        // The position is returned by hand here, so for the void operations the answer check
        // passes by itself and the recorded name is what tests the slot.
        case 8: m.EnableReporting(1); return 8;
        case 9: m.DisableReporting(1); return 9;
        case 10: return m.GetShowReportViews(flag);
        case 11: m.ShowReportViewsOn(); return 11;
        case 12: m.ShowReportViewsOff(); return 12;
        case 13: return m.SetAccountingInfo(four);
        case 14: return m.GetAccountingInfo(four);
        // Ten arguments, more than fit in registers on common platforms, so this call also
        // exercises those passed on the stack.
        case 15: return m.WriteAccountingRecord("s", "a", nullptr, nullptr, 1, "b", "c", "d", "e", "f");
        case 16: return m.SetIndexHeaders("1", "2", "3", "4", "5");
        case 17: return m.GetIndexHeaders(five);
        case 18: return m.SetStorageDataGap(1);
        case 19: return m.GetStorageDataGap(number);
        case 20: return m.SetIndexUpdate(1);
        case 21: return m.GetIndexUpdate(number);
        case 22: return m.SetIndexPath("x");
        case 23: return m.GetIndexPath(text);
        // The braces build a list with one pattern, passed by value.
        case 24: return m.SetIndexExtensions({"*.a"});
        case 25: return m.GetIndexExtensions(list);
        case 26: return m.GenerateIndex(1.0, "g");
        case 27: return m.SetIndexJson(true);
        case 28: return m.GetIndexJson(flag);
        case 29: return m.SetIndexChecksums("md5");
        case 30: return m.GetIndexChecksums(text);
        case 31: return m.SetIndexProgress(nullptr, nullptr);
        case 32: return m.GetLastIndexRows("index.json", wide);
        case 33: return m.GetLastIndexHashed(wide, wide);
        case 34: return m.SetIndexCompressed(true);
        case 35: return m.GetIndexCompressed(flag);
    }
    // Reached for a position without a case. It equals no position, so forgetting a case shows as
    // a failure, as does the empty list of recorded names.
    return -1;
}

// Compares two independent orders for each slot. If the header had GetReporting and
// EnableReporting swapped, the call at position 7 would enter slot 8 of the host's table, and the
// recorder would hold EnableReporting where GetReporting is expected.
TEST(InterfacePositions, EveryRepManOperationLandsWhereTheHostCallsIt) {
    // Indexed by position, so the order here has to be that of the slots: 36 names for positions 0
    // to 35.
    const char* names[] = {"GetInterface", "Release", "SetRootPath", "GetRootPath", "GetReportDirectory",
                           "SetClient", "MakeReportFileName", "GetReporting", "EnableReporting",
                           "DisableReporting", "GetShowReportViews", "ShowReportViewsOn",
                           "ShowReportViewsOff", "SetAccountingInfo", "GetAccountingInfo",
                           "WriteAccountingRecord", "SetIndexHeaders", "GetIndexHeaders",
                           "SetStorageDataGap", "GetStorageDataGap", "SetIndexUpdate", "GetIndexUpdate",
                           "SetIndexPath", "GetIndexPath", "SetIndexExtensions", "GetIndexExtensions",
                           "GenerateIndex", "SetIndexJson", "GetIndexJson", "SetIndexChecksums",
                           "GetIndexChecksums", "SetIndexProgress", "GetLastIndexRows", "GetLastIndexHashed",
                           "SetIndexCompressed", "GetIndexCompressed"};
    // A new operation has to be added to the host's view, the recorder, the switch and the names,
    // and this bound raised with them; otherwise the new slot goes untested.
    for (int position = 0; position <= 35; ++position) {
        // A fresh recorder for each position, so the list must hold exactly one name and an extra
        // call would show as well.
        RepManRecorder recorder;
        // The conversion to HostViewOfRepMan happens before the pointer loses its type, which
        // keeps the address right wherever the compiler places that base.
        const int32_t answer = CallThroughHeader(static_cast<HostViewOfRepMan*>(&recorder), position);
        // Fatal, so the test stops at the first position that is off; the ones after it would
        // usually be shifted too and only repeat the message.
        ASSERT_EQ(recorder.calls, std::vector<std::string>{names[position]}) << "position " << position;
        // Position 0 returns a pointer and is covered by its name.
        if (position > 0) {
            EXPECT_EQ(answer, position) << names[position];
        }
    }
}

// ---- The host-side operations the plug-in calls. ----
struct HostApp {
    virtual IXUnknown* GetInterface(int32_t) = 0;  // 0
    virtual int32_t Release() = 0;                 // 1
    // Holds slot 2 so that GetName comes at 3. Removing it would move GetName up by one.
    virtual void Unused2() = 0;                    // 2
    virtual const char* GetName() = 0;             // 3
};
// Declares slots only as far as the last operation called here; later ones would not change the
// positions of these three.
struct HostRegistrar {
    virtual IXUnknown* GetInterface(int32_t) = 0;              // 0
    virtual int32_t Release() = 0;                             // 1
    virtual int32_t RegisterInterface(int32_t, IXUnknown*) = 0;  // 2
};
// Twelve placeholders fill slots 0 to 11, so that GetLabel stands at 12. Only their number counts,
// since nothing here calls them on purpose.
struct HostInstrument {
    virtual void Unused0() = 0;
    virtual void Unused1() = 0;
    virtual void Unused2() = 0;
    virtual void Unused3() = 0;
    virtual void Unused4() = 0;
    virtual void Unused5() = 0;
    virtual void Unused6() = 0;
    virtual void Unused7() = 0;
    virtual void Unused8() = 0;
    virtual void Unused9() = 0;
    virtual void Unused10() = 0;
    virtual void Unused11() = 0;
    virtual CString GetLabel() = 0;  // 12
};

// Notes the id along with the name, so the test sees that the argument arrived as well as that the
// slot was right.
struct AppRecorder final : HostApp {
    std::vector<std::string> calls;
    IXUnknown* GetInterface(int32_t id) override {
        calls.push_back("GetInterface " + std::to_string(id));
        return nullptr;
    }
    int32_t Release() override {
        calls.emplace_back("Release");
        return 0;
    }
    // A call that misses GetName by one slot leaves "slot 2" in the list, which tells how far off
    // it was.
    void Unused2() override { calls.emplace_back("slot 2"); }
    const char* GetName() override {
        calls.emplace_back("GetName");
        // A string literal lives as long as the program, so the pointer kept in HostCalls stays
        // valid after the call.
        return "Station";
    }
};

struct RegistrarRecorder final : HostRegistrar {
    std::vector<std::string> calls;
    IXUnknown* GetInterface(int32_t) override {
        calls.emplace_back("GetInterface");
        return nullptr;
    }
    // Only records the call. The object lives on the test's stack, so nothing may be freed here.
    int32_t Release() override {
        calls.emplace_back("Release");
        return 0;
    }
    int32_t RegisterInterface(int32_t id, IXUnknown*) override {
        calls.push_back("RegisterInterface " + std::to_string(id));
        return 0;
    }
};

// Each placeholder records its own number: if the header declared GetLabel one place too early,
// the list would read "slot 11" instead of "GetLabel".
struct InstrumentRecorder final : HostInstrument {
    std::vector<std::string> calls;
    void Unused0() override { calls.emplace_back("slot 0"); }
    void Unused1() override { calls.emplace_back("slot 1"); }
    void Unused2() override { calls.emplace_back("slot 2"); }
    void Unused3() override { calls.emplace_back("slot 3"); }
    void Unused4() override { calls.emplace_back("slot 4"); }
    void Unused5() override { calls.emplace_back("slot 5"); }
    void Unused6() override { calls.emplace_back("slot 6"); }
    void Unused7() override { calls.emplace_back("slot 7"); }
    void Unused8() override { calls.emplace_back("slot 8"); }
    void Unused9() override { calls.emplace_back("slot 9"); }
    void Unused10() override { calls.emplace_back("slot 10"); }
    void Unused11() override { calls.emplace_back("slot 11"); }
    // Returns a string object by value, for which caller and callee must agree on where the result
    // is built; the test therefore compares the text as well as the name.
    CString GetLabel() override {
        calls.emplace_back("GetLabel");
        return "GPS-7";
    }
};

// Carries the two results out of CallHostOperations, so the expectations stay in the test and
// outside the function with the sanitizer's check turned off.
struct HostCalls {
    const char* name = nullptr;
    CString label;
};

// Each object is handed over as the host-side layout it implements.
FOREIGN_CALL void CallHostOperations(void* app, void* registrar, void* instrument, HostCalls& answers) {
    // The same arrangement as for the report manager, with the roles as they are in use: the
    // plug-in's headers make the calls and the host's layouts receive them.
    auto& appHeader = *Opaque<IXApp>(app);
    // The recorder answers null, so the result is not used; the registrar comes in as an argument
    // of its own.
    appHeader.GetInterface(kRegistrarInterfaceId);
    answers.name = appHeader.GetName();
    auto& registrarHeader = *Opaque<IXRegistrar>(registrar);
    registrarHeader.RegisterInterface(kRepManInterfaceId, nullptr);
    registrarHeader.Release();
    auto& instrumentHeader = *Opaque<IXInstrument>(instrument);
    answers.label = instrumentHeader.GetLabel();
}

TEST(InterfacePositions, HostOperationsThePlugInCallsLandInTheHostsLayout) {
    AppRecorder app;
    RegistrarRecorder registrar;
    InstrumentRecorder instrument;
    HostCalls answers;
    // Each recorder is converted to its host-side base before it becomes a void pointer, since the
    // receiving side reinterprets that address without adjusting it.
    CallHostOperations(static_cast<HostApp*>(&app), static_cast<HostRegistrar*>(&registrar),
                       static_cast<HostInstrument*>(&instrument), answers);
    EXPECT_STREQ(answers.name, "Station");
    EXPECT_EQ(answers.label, "GPS-7");
    // Fixes the value of the id as well as the slot: kRegistrarInterfaceId has to be 102. The
    // outer parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(app.calls, (std::vector<std::string>{"GetInterface 102", "GetName"}));
    // Likewise requires kRepManInterfaceId to be 389, and the registration to come before the
    // release.
    EXPECT_EQ(registrar.calls, (std::vector<std::string>{"RegisterInterface 389", "Release"}));
    EXPECT_EQ(instrument.calls, std::vector<std::string>{"GetLabel"});
}

// Interfaces carry no data and no virtual destructor: the host's layout is nothing but the table.
static_assert(sizeof(HostViewOfRepMan) == sizeof(IXRepMan));
// A virtual destructor would take up table slots of its own, and every operation declared after it
// would move away from the position the host calls.
static_assert(!std::has_virtual_destructor_v<IXRepMan>);
static_assert(!std::has_virtual_destructor_v<IXUnknown>);

}  // namespace
}  // namespace repman
