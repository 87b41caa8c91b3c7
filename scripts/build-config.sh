# Sourced by run-main.sh and test.sh: the one configuration of build/ that both use, so that whichever runs
# second reuses what the first built. No full debug information: it costs a good part of the compile and link
# time. Builds made by hand keep CMake's RelWithDebInfo flags unless they pass these.
nodebug=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
configure_build() {
  cmake -S . -B build -G Ninja "${nodebug[@]}" "$@" >/dev/null
}
