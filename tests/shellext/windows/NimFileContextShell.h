#pragma once

// What the tests of NimFileContext.dll share: its class id, the first menu id
// the shell hands it, and a handler made the way the shell makes one.

#include "DropDataObject.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <vector>

const CLSID ClassId = {0xBFD98515, 0xCD74, 0x48A4, {0x98, 0xE2, 0x13, 0xD2, 0x09, 0xE3, 0xEE, 0x4F}};
constexpr UINT FirstId = 100;

// A handler made through COM activation and initialised with a file list.
struct Handler {
    IShellExtInit* init = nullptr;
    IContextMenu* menu = nullptr;
    HRESULT initResult = E_UNEXPECTED;

    explicit Handler(const std::vector<std::wstring>& paths, bool withDropFormat = true)
    {
        EXPECT_EQ(CoCreateInstance(ClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                                   reinterpret_cast<void**>(&init)),
                  S_OK);
        if (init == nullptr)
            return;
        init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
        IDataObject* data = DropDataObject::create(paths, withDropFormat);
        initResult = init->Initialize(nullptr, data, nullptr);
        data->Release();
    }
    ~Handler()
    {
        if (menu)
            menu->Release();
        if (init)
            init->Release();
    }
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT invoke(UINT_PTR verb)
    {
        CMINVOKECOMMANDINFO info = {};
        info.cbSize = sizeof info;
        info.lpVerb = reinterpret_cast<LPCSTR>(verb);
        info.nShow = SW_SHOWNORMAL;
        return menu->InvokeCommand(&info);
    }
};
