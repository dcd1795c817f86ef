# Cross-compiling to WebAssembly with Debian's clang-14, wasm-ld (lld) and
# wasi-libc: the core as a module for the web page, with no C++ runtime.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Archives need an index of wasm symbols, which only LLVM's tools write.
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)

# No exceptions or run-time type information: nothing that needs libc++abi.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti")
# A module has no entry point: the compiler checks build libraries only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
