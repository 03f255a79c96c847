# Third-party libraries the library links against (Debian -dev packages).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(ZQ_DEPENDENCY_TARGETS "")
