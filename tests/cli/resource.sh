# resource.getrlimit agrees with the shell's ulimit, unlimited limits
# included, also for limits the shell lowered before starting the
# interpreter.
. "$(dirname "$0")/common.bash" "$1"

# ulimit's answer in the module's terms: "unlimited" is RLIM_INFINITY.
limit() { local v; v=$(ulimit "$@"); [ "$v" = unlimited ] && v=2147483647; echo "$v"; }

script='import resource as R, sys
for name in sys.argv[1:]:
    print "%d %d" % R.getrlimit(getattr(R, name)),'
run "$UM" -c "$script" RLIMIT_NOFILE RLIMIT_CORE
expect "getrlimit against ulimit" "$(limit -Sn) $(limit -Hn) $(limit -Sc) $(limit -Hc)" "$OUT"

run bash -c "ulimit -Sn 100 && ulimit -Sc 0 && exec '$UM' -c '$script' RLIMIT_NOFILE RLIMIT_CORE"
expect "getrlimit after ulimit -Sn 100 -Sc 0" "100 $(limit -Hn) 0 $(limit -Hc)" "$OUT"

finish
