#!/usr/bin/env bash
# Runs tools/install-deps.sh as an unprivileged user ("user") or as root
# ("root") against stand-ins for sudo, apt-get and dpkg-query that record
# how they were called; no real package is looked up or installed.
# Usage: install_deps_test.sh user|root <install-deps.sh>
set -euo pipefail
as=$1
script=$2
if [ "$as" = root ] && [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing without sudo needs the test to run as root"
  exit 77
fi

# In /tmp, which the unprivileged user can reach.
work=$(mktemp -d /tmp/veloran-install-deps.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/tools" "$work/bin" "$work/log"
chmod 777 "$work/log"
cp "$script" "$work/tools/install-deps.sh"
printf '# comment\nrun-a\n\n  \nrun-b\n' >"$work/tools/debian-packages.txt"
printf 'test-a\n' >"$work/tools/debian-test-packages.txt"
touch "$work/installed"

# The real sudo drops the caller's environment; the mark tells apt-get that
# it was started through sudo.
cat >"$work/bin/sudo" <<EOF
#!/usr/bin/env bash
echo "\$*" >>"$work/log/sudo"
exec env -i PATH="\$PATH" STANDIN_VIA=sudo "\$@"
EOF
# One line per call: how it was started, the frontend, the command, -y and
# the packages.
cat >"$work/bin/apt-get" <<EOF
#!/usr/bin/env bash
command= yes= packages=()
for a in "\$@"; do
  case \$a in
    -y | --yes | --assume-yes) yes=" -y" ;;
    -*) ;;
    *) if [ -z "\$command" ]; then command=\$a; else packages+=("\$a"); fi ;;
  esac
done
echo "\${STANDIN_VIA:-direct} DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} \$command\$yes\${packages[*]:+ \${packages[*]}}" >>"$work/log/apt-get"
EOF
cat >"$work/bin/dpkg-query" <<EOF
#!/usr/bin/env bash
package=\${!#}
if grep -qxF "\$package" "$work/installed"; then
  printf 'install ok installed'
else
  echo "dpkg-query: no packages found matching \$package" >&2
  exit 1
fi
EOF
chmod 755 "$work"/bin/* "$work/tools/install-deps.sh"
chmod 644 "$work"/tools/*.txt "$work/installed"

run() {
  rm -f "$work"/log/*
  local command=(env -u STANDIN_VIA PATH="$work/bin:$PATH" bash "$work/tools/install-deps.sh" "$@")
  if [ "$as" = user ] && [ "$(id -u)" -eq 0 ]; then
    command=(setpriv --reuid=65534 --regid=65534 --clear-groups "${command[@]}")
  fi
  "${command[@]}" >"$work/out" 2>&1
}

failures=0
report() {
  echo "FAIL [$1]:"
  printf '  %s\n' "${@:2}"
  echo "--- output:"
  cat "$work/out"
  for log in "$work"/log/*; do
    [ -e "$log" ] && echo "--- $(basename "$log") calls:" && cat "$log"
  done
  failures=$((failures + 1))
}

# name | installed | lists given | line printed first | apt-get calls, ";" between
if [ "$as" = user ]; then
  cases=(
    "run list by default|run-a||Installing through sudo: run-b|sudo DEBIAN_FRONTEND=noninteractive update;sudo DEBIAN_FRONTEND=noninteractive install -y run-b"
    "both lists|run-a|debian-packages.txt debian-test-packages.txt|Installing through sudo: run-b test-a|sudo DEBIAN_FRONTEND=noninteractive update;sudo DEBIAN_FRONTEND=noninteractive install -y run-b test-a"
    "test list alone|run-a|debian-test-packages.txt|Installing through sudo: test-a|sudo DEBIAN_FRONTEND=noninteractive update;sudo DEBIAN_FRONTEND=noninteractive install -y test-a"
    "nothing missing|run-a run-b test-a|debian-packages.txt debian-test-packages.txt||"
  )
else
  cases=(
    "both lists|run-b|debian-packages.txt debian-test-packages.txt|Installing: run-a test-a|direct DEBIAN_FRONTEND=noninteractive update;direct DEBIAN_FRONTEND=noninteractive install -y run-a test-a"
    "nothing missing|run-a run-b test-a|debian-packages.txt debian-test-packages.txt||"
  )
fi

for c in "${cases[@]}"; do
  IFS='|' read -r name installed lists line calls <<<"$c"
  tr ' ' '\n' <<<"$installed" >"$work/installed"
  read -ra list_args <<<"$lists"
  problems=()
  run "${list_args[@]}" || problems+=("install-deps.sh failed")
  if [ -n "$line" ]; then
    [ "$(head -n 1 "$work/out")" = "$line" ] || problems+=("the first line is not \"$line\"")
  else
    [ ! -s "$work/out" ] || problems+=("something was printed")
  fi
  expected=$([ -z "$calls" ] || tr ';' '\n' <<<"$calls")
  [ "$(cat "$work/log/apt-get" 2>/dev/null)" = "$expected" ] || problems+=("apt-get calls are not: ${calls:-none}")
  # sudo is for apt-get alone, and only when something is installed as a user.
  if [ "$as" = user ] && [ -n "$calls" ]; then
    [ -e "$work/log/sudo" ] || problems+=("sudo was not called")
    ! grep -qv apt-get "$work/log/sudo" 2>/dev/null || problems+=("sudo ran something other than apt-get")
  else
    [ ! -e "$work/log/sudo" ] || problems+=("sudo was called")
  fi
  [ ${#problems[@]} -eq 0 ] || report "$name" "${problems[@]}"
done

[ "$failures" -eq 0 ] && echo "all ${#cases[@]} cases passed"
exit $((failures > 0))
