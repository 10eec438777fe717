# shellcheck shell=bash
# Per-target libFuzzer settings shared by fuzz/run and fuzz/campaign (sourced).

# The largest input a target is given. The settings string is well below a
# kilobyte; replies and a package's Setup.xml are a few kilobytes and grow
# with their modules and files; a package needs room for its section and its
# member table; trust metadata files of a few targets are a few kilobytes.
# Seeds above it are cut to it by libFuzzer; fuzz/make-seeds
# keeps the generated ones within it.
fuzz_max_len() {
  case "$1" in
    fuzz_commandline) echo 2048 ;;
    fuzz_delta) echo 16384 ;;
    fuzz_reply) echo 32768 ;;
    fuzz_setupinfo) echo 16384 ;;
    fuzz_unzip) echo 65536 ;;
    fuzz_xml) echo 8192 ;;
    fuzz_trustjson) echo 8192 ;;
    fuzz_trustmetadata) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

# The options of one target, one per line: its -max_len, its dictionary when
# fuzz/dict has one, and a schedule that gives inputs fuzzing time in inverse
# proportion to what one run of them costs (without it, deep documents of a
# thousand elements take most of the time of the XML targets).
#
#   fuzz_options FUZZ_DIR TARGET_NAME
fuzz_options() {
  printf '%s\n' "-max_len=$(fuzz_max_len "$2")" -entropic_scale_per_exec_time=1
  if [ -f "$1/dict/$2.dict" ]; then printf '%s\n' "-dict=$1/dict/$2.dict"; fi
}
