// vexmove's operations, resolved from a loaded library the way an
// application finds them.
#ifndef VEX_TESTS_VMI_VEXMOVE_EXPORTS_H
#define VEX_TESTS_VMI_VEXMOVE_EXPORTS_H

#include "vmi/vexmove.h"

struct VexmoveExports {
    decltype(&VMI_DMAStart) dmaStart;
    decltype(&VMI_DMAPause) dmaPause;
    decltype(&VMI_DMAResume) dmaResume;
    decltype(&VMI_DMAAbort) dmaAbort;
    decltype(&ReadVMIReg) readReg;
    decltype(&WriteVMIReg) writeReg;
    decltype(&QuillonVMI_Callback) callback;
    decltype(&SetVMode) setVMode;
    decltype(&SetAMode) setAMode;

    // False when any of the nine is missing.
    bool Resolve(HMODULE module) {
        return Find(module, "VMI_DMAStart", dmaStart) && Find(module, "VMI_DMAPause", dmaPause) &&
               Find(module, "VMI_DMAResume", dmaResume) && Find(module, "VMI_DMAAbort", dmaAbort) &&
               Find(module, "ReadVMIReg", readReg) && Find(module, "WriteVMIReg", writeReg) &&
               Find(module, "QuillonVMI_Callback", callback) &&
               Find(module, "SetVMode", setVMode) && Find(module, "SetAMode", setAMode);
    }

private:
    template <typename Function>
    static bool Find(HMODULE module, const char *name, Function &function) {
        // Through void (*)(void), the type that stands for any function.
        auto any = reinterpret_cast<void (*)(void)>(GetProcAddress(module, name));
        function = reinterpret_cast<Function>(any);
        return function != nullptr;
    }
};

#endif
