#pragma once

namespace appserver {

// What --version prints, fixed when the server was built.
struct BuildInfo {
    const char* version;   // the project's version
    const char* commit;    // git describe of the source tree ("unknown" outside a repository)
    const char* buildType; // CMAKE_BUILD_TYPE
};

const BuildInfo& buildInfo();

} // namespace appserver
