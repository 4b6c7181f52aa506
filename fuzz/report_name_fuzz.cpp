// Report file names built from the host's texts.
//
// Input: one byte of switches, then name NUL label NUL extra NUL extension. A switch off leaves
// the text absent: the name then comes from the host object, the label from its instrument
// ancestor. Property: whatever the texts hold, the name stays a file name in the day directory
// and holds no character that a Windows file name cannot hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/property.h"
#include "host/host_objects.h"
#include "reports/report_file_name.h"

namespace {

using namespace repman;

std::string g_dayDirectory;  // in drive form, ending with a backslash

// What no Windows file name can hold: the separators, < > : " | ? * and the control characters.
bool Forbidden(char c) {
    return std::string_view("\\/<>:\"|?*").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20;
}

void CheckPiece(const std::string& text) {
    const std::string piece = reports::FileNamePiece(text);
    REPMAN_PROPERTY(piece.size() == text.size(), {"text", text}, {"piece", piece});
    for (std::size_t i = 0; i < piece.size(); ++i) {
        REPMAN_PROPERTY(!Forbidden(piece[i]) && (Forbidden(text[i]) ? piece[i] == '_' : piece[i] == text[i]),
                        {"text", text}, {"piece", piece});
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The temporary directory stands in for a day directory: it exists, and the probe only reads.
    // Its drive form: Z: stands for "/".
    g_dayDirectory = "Z:" + std::filesystem::temp_directory_path().string() + "/";
    for (char& c : g_dayDirectory) c = c == '/' ? '\\' : c;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t switches = data[0];
    const fuzz::Pieces in(data + 1, size - 1);
    for (std::size_t i = 0; i < in.Count(); ++i) CheckPiece(in[i]);

    host::Instrument instrument("Receiver", in[1]);
    host::HostNode object(in[0], &instrument);
    reports::ReportNameRequest request;
    request.hostObject = &object;
    request.name = (switches & 1) ? in[0].c_str() : nullptr;
    request.labelText = (switches & 2) ? in[1].c_str() : nullptr;
    request.extraText = (switches & 4) ? in[2].c_str() : nullptr;
    request.extension = in[3].c_str();
    request.lastExisting = (switches & 8) != 0;

    std::string fileName;
    REPMAN_PROPERTY(reports::MakeReportFileName(g_dayDirectory, request, fileName), {"name", in[0]});
    // Never a path into another directory, and never the directory itself or its parent.
    REPMAN_PROPERTY(fileName.find_first_of("\\/") == std::string::npos, {"file name", fileName});
    REPMAN_PROPERTY(std::none_of(fileName.begin(), fileName.end(), Forbidden), {"file name", fileName});
    REPMAN_PROPERTY(fileName != "." && fileName != "..", {"file name", fileName});
    const std::string expectedStart = reports::FileNamePiece(in[0]) + " [" + reports::FileNamePiece(in[1]) + "] ";
    REPMAN_PROPERTY(fileName.compare(0, expectedStart.size(), expectedStart) == 0, {"file name", fileName},
                    {"expected start", expectedStart});
    return 0;
}
