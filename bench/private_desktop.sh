# Sourced by the benchmarks that run tovrin as a user starts it: a display
# for the clipboard (Xvfb) and a session bus with a notification server, all
# private to $work; their process ids are added to $pids for the caller's
# clean-up. Sets DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME and XDG_DATA_HOME.
display=:$(( 90 + $$ % 100 ))
Xvfb "$display" -nolisten tcp > /dev/null 2>&1 &
pids="$pids $!"
dbus-daemon --session --nofork --address="unix:path=$work/bus" > /dev/null 2>&1 &
pids="$pids $!"
export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus HOME=$work/home
export XDG_DATA_HOME=$work/home/.local/share
while [ ! -S "$work/bus" ]; do sleep 0.05; done
/usr/bin/python3 -m dbusmock --session --template notification_daemon > /dev/null 2>&1 &
pids="$pids $!"
until xclip -selection clipboard -o > /dev/null 2>&1 || echo | xclip -selection clipboard -i 2> /dev/null; do
  sleep 0.1
done
sleep 0.5
