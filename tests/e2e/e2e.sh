#!/usr/bin/env bash
# End-to-end scenarios of the real program, driven from outside as a user
# would: a virtual X display (Xvfb, 1024 x 768) with openbox as the window
# manager, real keyboard and mouse input through xdotool, results read from
# the files the program writes and from screenshots.
#
#   e2e.sh PROGRAM SCENARIO [ARTIFACT_DIR]
#
# Every wait is for an event (a window appearing, a file existing, a process
# ending) with a time limit; every process started here is stopped by its
# own id on the way out, also on failure.
set -u

PROGRAM=$(readlink -f "$1")
SCENARIO=$2
ARTIFACTS=${3:-$PWD/e2e-artifacts}
mkdir -p "$ARTIFACTS"
# The program runs on the virtual display, whatever the widget tests use,
# and in a UTF-8 locale, whatever the login has: the scenarios type and
# name text past ASCII.
export QT_QPA_PLATFORM=xcb
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
# Every process started here dies with this script, also when the test
# runner kills it for taking too long (no trap runs then).
ORPHAN_GUARD=
if setpriv --pdeathsig KILL true 2>/dev/null; then
    ORPHAN_GUARD="setpriv --pdeathsig KILL"
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velquorn-e2e-XXXXXX")
PIDS=()
APP_PID=

cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL [$SCENARIO]: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        import -window root "$ARTIFACTS/$SCENARIO-failure.png" 2>/dev/null
        echo "screen at the failure: $ARTIFACTS/$SCENARIO-failure.png" >&2
    fi
    exit 1
}

for tool in Xvfb openbox xdotool xwininfo xprop import convert; do
    command -v "$tool" >/dev/null || fail "$tool is missing (the test command installs it)"
done

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds.
wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

start_display() {
    local fd_file="$WORK/display"
    rm -f "$fd_file"
    # -noreset: a server that resets as its last client leaves (a probe
    # before the window manager connects, say) opens its socket anew if the
    # socket's file is gone, and another scenario's server ending on the same
    # display number a moment before removes that file: a client that comes
    # meanwhile finds no server.
    $ORPHAN_GUARD Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fd_file" >/dev/null 2>&1 &
    PIDS+=($!)
    wait_for 30 test -s "$fd_file" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$fd_file")"
    start_window_manager "${1:-openbox}"
}

# start_window_manager NAME: one of the window managers the scenarios know.
start_window_manager() {
    local wm=$1
    case $wm in
        openbox) $ORPHAN_GUARD openbox --sm-disable >"$WORK/$wm.log" 2>&1 & ;;
        awesome) $ORPHAN_GUARD awesome >"$WORK/$wm.log" 2>&1 & ;;
        wmaker) $ORPHAN_GUARD wmaker --no-dock --no-clip >"$WORK/$wm.log" 2>&1 & ;;
        i3)
            printf 'font pango:DejaVu Sans 8\n' >"$WORK/i3.conf"
            $ORPHAN_GUARD i3 -c "$WORK/i3.conf" >"$WORK/$wm.log" 2>&1 &
            ;;
        fvwm) $ORPHAN_GUARD fvwm >"$WORK/$wm.log" 2>&1 & ;;
        matchbox) $ORPHAN_GUARD matchbox-window-manager -use_titlebar yes >"$WORK/$wm.log" 2>&1 & ;;
        spectrwm)
            # Floating windows where it may, no bar: the program's own
            # placement is what is looked at.
            printf 'bar_enabled = 0\n' >"$WORK/spectrwm.conf"
            HOME="$WORK" $ORPHAN_GUARD spectrwm -c "$WORK/spectrwm.conf" >"$WORK/$wm.log" 2>&1 &
            ;;
        *) fail "no window manager $wm" ;;
    esac
    PIDS+=($!)
    WM_PID=$!
    # A window manager has taken the screen once it names itself on the root
    # window; openbox also publishes the work area then.
    wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
        fail "$wm did not start$(kill -0 "$WM_PID" 2>/dev/null || echo ' (it ended)'): $(tail -n 5 "$WORK/$wm.log")"
    if [ "$wm" = openbox ]; then
        wait_for 30 sh -c 'xprop -root _NET_WORKAREA | grep -q "="' || fail "openbox did not start"
    fi
}

# The visible window with exactly this title.
find_window() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}

# found TITLE: whether the window is visible, its id left in FOUND.
found() {
    FOUND=$(find_window "$1")
    [ -n "$FOUND" ]
}

# wait_window TITLE: waits for the window and leaves its id in FOUND (the
# window seen, not one seen a moment before: a window manager may take a
# window off the screen for a moment as it frames it).
wait_window() {
    wait_for 15 found "$1" || fail "no window \"$1\" appeared"
}

wait_no_window() {
    wait_for 10 sh -c "! xdotool search --onlyvisible --name '^$1\$' | grep -q ." \
        || fail "window \"$1\" stayed open"
}

start_program() {
    # LAUNCH: what the program is started through (a session bus, say).
    (cd "$WORK" && exec $ORPHAN_GUARD ${LAUNCH:-} "$PROGRAM") >"$WORK/program.log" 2>&1 &
    APP_PID=$!
    PIDS+=("$APP_PID")
    wait_window Velquorn
    MAIN=$FOUND
    wait_for 5 xdotool windowactivate --sync "$MAIN"
    # The window is placed again once the window manager's frame is known,
    # which on a busy machine may come a little after it shows; clicks aim
    # at the placed window. (The start scenario checks the place itself.)
    wait_for 5 placed_by_rule
    read_origin
}

program_running() {
    kill -0 "$APP_PID" 2>/dev/null
}

wait_program_ended() {
    wait_for 10 sh -c "! kill -0 $APP_PID" || fail "the program did not end"
    wait "$APP_PID" 2>/dev/null
    local rc=$?
    [ "$rc" -eq 0 ] || fail "the program ended with status $rc: $(cat "$WORK/program.log")"
}

# The main window's client area on the screen: ORIGIN_X, ORIGIN_Y.
read_origin() {
    ORIGIN_X=$(xwininfo -id "$MAIN" | awk '/Absolute upper-left X/ {print $4}')
    ORIGIN_Y=$(xwininfo -id "$MAIN" | awk '/Absolute upper-left Y/ {print $4}')
}

# click X Y: a left click at a point of the main window's client area.
click() {
    xdotool mousemove --sync $((ORIGIN_X + $1)) $((ORIGIN_Y + $2)) click 1
}

# The main window's controls, as the program tells assistive technology,
# in $WORK/controls: a line "X<tab>Y<tab>ROLE<tab>NAME" for each, its
# centre in client coordinates. Learned once per scenario from the program
# itself, started with accessibility on, on a display and a session bus of
# its own: the scenario's program runs as a user starts it, bus or not.
learn_controls() {
    [ -s "$WORK/controls" ] && return
    local dir="$WORK/learn" display bus program pids=()
    mkdir -p "$dir/runtime" "$dir/home" && chmod 700 "$dir/runtime"
    $ORPHAN_GUARD Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
    pids+=($!)
    PIDS+=($!)
    wait_for 30 test -s "$dir/display" || fail "Xvfb did not start (learning the controls)"
    display=":$(head -n1 "$dir/display")"
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" DISPLAY=$display \
        $ORPHAN_GUARD dbus-daemon --session --nofork --print-address=3 3>"$dir/bus" >/dev/null 2>&1 &
    pids+=($!)
    PIDS+=($!)
    wait_for 10 test -s "$dir/bus" || fail "the session bus did not start (learning the controls)"
    bus=$(head -n1 "$dir/bus")
    (cd "$dir" && HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec $ORPHAN_GUARD "$PROGRAM") >"$dir/program.log" 2>&1 &
    program=$!
    pids+=($program)
    PIDS+=($program)
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus \
        timeout 60 /usr/bin/python3 "$(dirname "$0")/controls.py" >"$dir/controls" 2>"$dir/controls.log"
    local rc=$?
    kill "${pids[@]}" 2>/dev/null
    wait "${pids[@]}" 2>/dev/null
    [ "$rc" -eq 0 ] && [ -s "$dir/controls" ] ||
        fail "the program did not tell its controls over AT-SPI: $(cat "$dir/controls.log")"
    mv "$dir/controls" "$WORK/controls"
}

# control_at ROLE NAME: the client coordinates "X Y" of the control.
control_at() {
    awk -F '\t' -v role="$1" -v name="$2" \
        '$3 == role && $4 == name { print $1, $2; found = 1; exit } END { exit !found }' "$WORK/controls"
}

# click_control ROLE NAME: a left click at the control's centre.
click_control() {
    learn_controls
    local at
    at=$(control_at "$1" "$2") || fail "the window has no $1 \"$2\""
    # shellcheck disable=SC2086
    click $at
}

# press_in_window ROLE NAME: the same, aimed at $MAIN by xdotool itself
# (for window managers whose frames the client origin is not read under).
press_in_window() {
    learn_controls
    local at
    at=$(control_at "$1" "$2") || fail "the window has no $1 \"$2\""
    # shellcheck disable=SC2086
    xdotool mousemove --window "$MAIN" $at click 1
}

click_edit() { # field number 1..7 in tab order (5 is the postcode)
    local names=("" "Voornaam *" "Achternaam *" "Adres *" "Woonplaats *" "Postcode" "Telefoonnr." "Email-adres")
    click_control text "${names[$1]}"
}
click_nieuw_contact() { click_control "push button" "Nieuw contact"; }
click_aanpassen() { click_control "push button" "Aanpassen"; }
click_contact_opslaan() { click_control "push button" "Contact opslaan"; }
click_over() { click_control "push button" "Over"; }
click_bestand_inladen() { click_control "push button" "Bestand inladen"; }
click_bestand_opslaan() { click_control "push button" "Bestand opslaan"; }

type_text() {
    xdotool type --delay 15 -- "$1"
}

key() {
    xdotool key --delay 30 "$@"
}

# A contact typed into the seven fields, Tab between them, from Edit1.
type_contact() {
    click_edit 1
    local first=1 field
    for field in "$@"; do
        [ "$first" = 1 ] || key Tab
        first=0
        [ -z "$field" ] || type_text "$field"
    done
}

# Whether a close request was answered: the program ended, the window went,
# or the question came up.
close_answered() {
    ! program_running || ! find_window Velquorn | grep -q . || find_window Confirm | grep -q .
}

# Alt+F4 on the main window, as openbox delivers it. A window that has only
# just been mapped under a slow (sanitizer) build can miss the key; it is
# sent again only when nothing at all came of it.
close_main() {
    local attempt
    for attempt in 1 2 3; do
        wait_for 5 xdotool windowactivate --sync "$MAIN"
        key alt+F4
        wait_for 3 close_answered && return 0
    done
    fail "Alt+F4 had no effect"
}

# Answers the file dialog TITLE with a full path in an existing folder.
choose_file() {
    local title=$1 path=$2
    wait_window "$title"
    wait_for 5 xdotool windowactivate --sync "$FOUND"
    # The folder first, then the name, so that the name field's completion
    # list never stands between the typing and Enter.
    key ctrl+a
    type_text "$(dirname "$path")/"
    key Return
    key ctrl+a
    type_text "$(basename "$path")"
    key Return
}

dismiss_box() {
    wait_window "$1"
    wait_for 5 xdotool windowactivate --sync "$FOUND"
    key Return
    wait_no_window "$1"
}

expect_bytes() {
    local file=$1 expected=$2
    wait_for 10 test -s "$file" || fail "no file $file"
    cmp -s "$file" "$expected" || fail "$file differs: $(od -c "$file" | head -20)"
}

# pixel X Y: the colour of a screen point as "r,g,b".
pixel() {
    convert "$SHOT" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:
}

expect_pixel() {
    local x=$1 y=$2 want=$3 what=$4 got
    got=$(pixel "$x" "$y")
    [ "$got" = "$want" ] || fail "$what at $x,$y is $got, not $want"
}

HEADER='Voornaam,Achternaam,Adres,Woonplaats,Postcode,Telefoonnummer,Emailadres'

# Whether the main window's outer corner stands at ((screen - outer width) / 2,
# (screen - outer height) / 3); leaves what it found in PLACEMENT.
placed_by_rule() {
    local extents left right top bottom
    extents=$(xprop -id "$MAIN" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    read -r left right top bottom <<<"$extents"
    read_origin
    local outer_w=$((862 + left + right)) outer_h=$((473 + top + bottom))
    local want_x=$(((1024 - outer_w) / 2 + left)) want_y=$(((768 - outer_h) / 3 + top))
    PLACEMENT="window at $ORIGIN_X,$ORIGIN_Y, not $want_x,$want_y (frame $extents)"
    [ "$ORIGIN_X,$ORIGIN_Y" = "$want_x,$want_y" ]
}

scenario_start() {
    start_display
    start_program
    placed_by_rule || fail "$PLACEMENT"
    local size
    size=$(xwininfo -id "$MAIN" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    [ "$size" = "862x473" ] || fail "client area $size"
    xprop -id "$MAIN" WM_NAME | grep -q '= "Velquorn"$' || fail "title: $(xprop -id "$MAIN" WM_NAME)"
    close_main
    wait_program_ended
}

scenario_enter_and_save() {
    start_display
    start_program
    type_contact "Jan" "Jansen" "Dorpsstraat 1" "Utrecht" "1234ab" "030-1234567" "jan@example.nl"
    click_contact_opslaan
    click_edit 3
    key Return # "Nieuw contact": a new row, the focus in Edit1
    type_text "Piet"
    key Tab
    type_text "de Vries"
    key Tab
    type_text "Kerkweg 12"
    key Tab
    type_text "Ede"
    key Tab
    type_text "6711ab"
    key Tab Tab
    type_text "piet@example.nl"
    click_contact_opslaan
    click_bestand_opslaan
    choose_file "CSV bestand opslaan" "$WORK/adresboek"
    dismiss_box "Tarnwick 4" # "Opgeslagen!"
    printf '%s\r\n' "$HEADER" \
        'Jan,Jansen,"Dorpsstraat 1",Utrecht,"1234 AB",030-1234567,jan@example.nl' \
        'Piet,"de Vries","Kerkweg 12",Ede,"6711 AB",,piet@example.nl' >"$WORK/expected.csv"
    expect_bytes "$WORK/adresboek.csv" "$WORK/expected.csv"
    close_main
    wait_program_ended
}

# A large book (read in parts at once, and held as a mapping of its file
# where the system allows) loads, shows its rows, and saves over itself byte
# for byte.
scenario_large_book() {
    start_display
    awk -v header="$HEADER" 'BEGIN {
        printf "%s\r\n", header
        for (i = 1; i <= 70000; i++)
            printf "Jan%d,Jansen,\"Laan %d\",Ede,\"1234 AB\",030-1234567,jan%d@example.nl\r\n", i, i, i
    }' >"$WORK/large.csv"
    cp "$WORK/large.csv" "$WORK/expected.csv"
    start_program
    click_bestand_inladen
    choose_file "Selecteer een CSV bestand" "$WORK/large.csv"
    wait_no_window "Selecteer een CSV bestand"
    SHOT="$ARTIFACTS/large-book.png"
    wait_for 5 sh -c "import -window root '$SHOT'"
    click_bestand_opslaan
    choose_file "CSV bestand opslaan" "$WORK/large.csv"
    dismiss_box "Tarnwick 4"
    expect_bytes "$WORK/large.csv" "$WORK/expected.csv"
    close_main
    wait_program_ended
}

scenario_load_foreign() {
    start_display
    printf 'naam,adres\rAnna,Bos,Laan,Epe,1234 AB\rKees\r' >"$WORK/foreign.csv"
    mkdir -p "$WORK/out"
    start_program
    click_bestand_inladen
    choose_file "Selecteer een CSV bestand" "$WORK/foreign.csv"
    wait_no_window "Selecteer een CSV bestand"
    click_bestand_opslaan
    choose_file "CSV bestand opslaan" "$WORK/out/copy.csv"
    dismiss_box "Tarnwick 4"
    printf '%s\r\n' "$HEADER" 'Anna,Bos,Laan,Epe,1234,AB,' 'Kees,,,,,,' >"$WORK/expected.csv"
    expect_bytes "$WORK/out/copy.csv" "$WORK/expected.csv"
    # Nothing was committed: closing asks nothing.
    close_main
    wait_program_ended
}

commit_one() {
    type_contact "Jan" "Jansen" "Laan 1" "Ede"
    click_contact_opslaan
}

scenario_close_guard() {
    start_display
    mkdir -p "$WORK/out"
    # No: ends without a file.
    start_program
    commit_one
    close_main
    wait_window Confirm
    key n
    wait_program_ended
    [ -z "$(ls -A "$WORK/out")" ] || fail "a file was written after No"

    # Yes, then a cancelled save dialog: the window stays.
    start_program
    commit_one
    close_main
    wait_window Confirm
    key y
    wait_window "CSV bestand opslaan"
    key Escape
    wait_no_window "CSV bestand opslaan"
    program_running || fail "the program ended after a cancelled save"
    # The window manager may take a moment to show it as visible again.
    wait_for 5 sh -c "xdotool search --onlyvisible --name '^Velquorn\$' | grep -q ." \
        || fail "the main window closed after a cancelled save"

    # Yes, then a save: the file is written and the program ends.
    close_main
    wait_window Confirm
    key y
    choose_file "CSV bestand opslaan" "$WORK/out/kept.csv"
    dismiss_box "Tarnwick 4"
    wait_program_ended
    printf '%s\r\n' "$HEADER" 'Jan,Jansen,"Laan 1",Ede,"       ",,' >"$WORK/expected.csv"
    expect_bytes "$WORK/out/kept.csv" "$WORK/expected.csv"
}

scenario_postcode_check() {
    start_display
    start_program
    type_contact "Jan" "Jansen" "Laan 1" "Ede" "12"
    click_contact_opslaan
    # The error box, and the click did not commit.
    dismiss_box "Tarnwick 4"
    key Escape
    click_contact_opslaan
    # Had the first click committed, the fields would be empty now and this
    # click would have asked for them: the information message instead.
    find_window "Tarnwick 4" | grep -q . && fail "a message followed the second click"
    click_bestand_opslaan
    choose_file "CSV bestand opslaan" "$WORK/pc.csv"
    dismiss_box "Tarnwick 4"
    printf '%s\r\n' "$HEADER" 'Jan,Jansen,"Laan 1",Ede,"       ",,' >"$WORK/expected.csv"
    expect_bytes "$WORK/pc.csv" "$WORK/expected.csv"
    close_main
    wait_program_ended
}

scenario_screenshots() {
    start_display
    start_program
    type_contact "Jan" "Jansen" "Dorpsstraat 1" "Utrecht" "1234ab"
    click_contact_opslaan
    click_edit 1
    key Return
    type_contact "Piet" "de Vries" "Kerkweg 12" "Ede"
    click_contact_opslaan
    # Let the grid repaint before the picture: wait for the cell text.
    SHOT="$ARTIFACTS/main-window.png"
    wait_for 5 sh -c "import -window root '$SHOT'"
    local w h
    read -r w h <<<"$(identify -format '%w %h' "$SHOT")"
    [ "$w x $h" = "1024 x 768" ] || fail "screenshot is $w x $h"
    # The window alone with its frame, as the README shows it (docs/).
    import -window "$MAIN" -frame "$ARTIFACTS/main-window-framed.png" 2>/dev/null
    # The silver panel, below its fields.
    expect_pixel $((ORIGIN_X + 624 + 120)) $((ORIGIN_Y + 41 + 300)) "192,192,192" "the details panel"
    # A contact cell of row 1 (row 2 is current), away from its text.
    local cell
    cell=$(pixel $((ORIGIN_X + 110)) $((ORIGIN_Y + 41 + 1 + 26 + 20)))
    local empty
    empty=$(pixel $((ORIGIN_X + 300)) $((ORIGIN_Y + 41 + 300)))
    [ "$cell" = "$empty" ] || fail "a contact cell is $cell, the grid's empty part $empty"
    case "$cell" in
        255,255,2[0-9][0-9]) ;;
        *) fail "contact cells are $cell, not the pale tooltip colour" ;;
    esac

    click_over
    wait_window About
    local about=$FOUND
    SHOT="$ARTIFACTS/about-box.png"
    import -window root "$SHOT"
    local size ax ay
    size=$(xwininfo -id "$about" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    [ "$size" = "298x213" ] || fail "About box is $size"
    ax=$(xwininfo -id "$about" | awk '/Absolute upper-left X/ {print $4}')
    ay=$(xwininfo -id "$about" | awk '/Absolute upper-left Y/ {print $4}')
    # The picture's cyan background, inside its black frame.
    expect_pixel $((ax + 8 + 8 + 3)) $((ay + 8 + 8 + 52)) "0,255,255" "the product picture"
    key Return
    wait_no_window About
    close_main
    wait_window Confirm
    key n
    wait_program_ended
}

# outer_of WINDOW: the window's outer corner and size as it stands on the
# screen, its frame and border included, as "X Y W H": those of its
# ancestor just below the root (not every window manager publishes its
# frame's extents).
# Prints nothing while a window manager is still reparenting the window
# (an ancestor that is gone as it is asked for).
outer_of() {
    local window=$1 root parent
    # (Given no window, xwininfo would wait for one to be clicked.)
    [ -n "$window" ] || return 1
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    while parent=$(xwininfo -tree -id "$window" 2>/dev/null | awk '/Parent window id:/ {print $4}'); do
        [ -n "$parent" ] || return 1
        [ "$parent" != "$root" ] || break
        window=$parent
    done
    # xwininfo's upper-left corner is the border's outer one already; its
    # width and height are inside the border.
    xwininfo -id "$window" 2>/dev/null | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} /Border width:/ {b=$3}
        END {if (w != "") print x, y, w + 2 * b, h + 2 * b}'
}

# Whether a window is minimized (hidden) as the window manager sees it.
minimized() {
    xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN
}

# wait_restored TITLE WINDOW: the window comes back by itself after the
# window manager minimized it.
wait_restored() {
    wait_for 5 sh -c "! xprop -id $2 _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN" \
        || fail "$1 stayed minimized"
    find_window "$1" | grep -q . || fail "$1 is not visible after being minimized"
}

# Windows that no desktop can strand: a minimized box or About box comes back
# by itself; boxes and dialogs stand where their rules say by their outer
# frame; the task bar names the program.
scenario_minimize_traps() {
    start_display
    start_program
    xprop -id "$MAIN" _NET_WM_ICON_NAME | grep -q '= "Tarnwick 4"$' \
        || fail "icon name: $(xprop -id "$MAIN" _NET_WM_ICON_NAME)"
    xprop -id "$MAIN" WM_NAME | grep -q '= "Velquorn"$' || fail "the caption changed"

    # The information message (a new row is refused: the last row is empty).
    click_nieuw_contact
    wait_window "Tarnwick 4"
    local box=$FOUND
    xprop -id "$box" WM_TRANSIENT_FOR | grep -q "window id" || fail "the box is not transient for the main window"
    local x y w h
    wait_for 5 sh -c "xprop -id $box _NET_FRAME_EXTENTS | grep -q ="
    # Placed again once the frame is known: wait for the rule to hold.
    box_centred() {
        read -r x y w h <<<"$(outer_of "$box")"
        [ "$x,$y" = "$(((1024 - w) / 2)),$(((768 - h) / 2))" ]
    }
    wait_for 5 box_centred || fail "the box's outer corner is $x,$y for $w x $h, not centred"
    [ "$(xwininfo -id "$box" | awk '/Width:/ {print $2}')" -ge 200 ] || fail "the box is only $w px wide with its frame"
    xdotool windowminimize "$box"
    wait_restored "Tarnwick 4" "$box"
    minimized "$MAIN" && fail "the main window stayed minimized behind its box"
    # Bringing the main window to the front brings its waiting box back in
    # front of it.
    xdotool windowactivate "$MAIN" 2>/dev/null
    wait_for 5 sh -c "[ \"\$(xdotool getactivewindow)\" = $box ]" \
        || fail "the main window's activation left its box behind"
    key Return
    wait_no_window "Tarnwick 4"

    # The About box: minimized, it comes back; after OK, "Over" shows it.
    click_over
    wait_window About
    local about=$FOUND
    xdotool windowminimize "$about"
    wait_restored About "$about"
    key Return
    wait_no_window About
    click_over
    wait_window About
    key Return
    wait_no_window About

    # The save dialog: centred across, its top at a third of the free height.
    click_bestand_opslaan
    wait_window "CSV bestand opslaan"
    local dialog=$FOUND
    local area
    area=$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')
    local ax ay aw ah
    read -r ax ay aw ah _ <<<"$area"
    dialog_at_a_third() {
        read -r x y w h <<<"$(outer_of "$dialog")"
        [ "$x,$y" = "$((ax + (aw - w) / 2)),$((ay + (ah - h) / 3))" ]
    }
    wait_for 5 dialog_at_a_third || fail "the dialog's outer corner is $x,$y for $w x $h in $area"
    xdotool windowminimize "$dialog"
    wait_restored "CSV bestand opslaan" "$dialog"
    wait_for 5 xdotool windowactivate --sync "$dialog"
    key Escape
    wait_no_window "CSV bestand opslaan"
    SHOT="$ARTIFACTS/minimize-traps.png"
    import -window root "$SHOT"
    close_main
    wait_program_ended
}

# The program keeps no state: with a home folder of its own, both file
# dialogs used and a book saved, nothing is left under the home folder;
# without a session bus and with one of its own.
# Each book keeps its own encoding: text typed into a Windows-1252 book is
# saved as Windows-1252, into a UTF-8 book as UTF-8. A German keyboard has
# the letters on its keys (xdotool would otherwise map each such letter to
# a spare key for its keystroke, which the program may read after the key
# map has changed back).
scenario_book_encodings() {
    start_display
    setxkbmap de || fail "no German keyboard map"
    mkdir -p "$WORK/out"
    local kind
    for kind in cp1252 utf8; do
        if [ "$kind" = cp1252 ]; then
            printf 'h\r\nRen\351,M\374ller,Oud,Ede\r\n' >"$WORK/$kind.csv"
            printf '%s\r\n' "$HEADER" $'Ren\351,M\374ller,"Stra\337e \374ber",Ede,"       ",,' >"$WORK/expected.csv"
        else
            printf 'h\r\nRen\303\251,M\303\274ller,Oud,Ede\r\n' >"$WORK/$kind.csv"
            printf '%s\r\n' "$HEADER" $'Ren\303\251,M\303\274ller,"Stra\303\237e \303\274ber",Ede,"       ",,' \
                >"$WORK/expected.csv"
        fi
        start_program
        click_bestand_inladen
        choose_file "Selecteer een CSV bestand" "$WORK/$kind.csv"
        wait_no_window "Selecteer een CSV bestand"
        click_aanpassen
        click_edit 3
        key ctrl+a
        type_text "Straße über"
        click_contact_opslaan
        click_bestand_opslaan
        choose_file "CSV bestand opslaan" "$WORK/out/$kind.csv"
        dismiss_box "Tarnwick 4"
        expect_bytes "$WORK/out/$kind.csv" "$WORK/expected.csv"
        close_main
        wait_program_ended
    done
}

scenario_no_state() {
    start_display
    export HOME="$WORK/home"
    mkdir -p "$HOME"
    unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME DBUS_SESSION_BUS_ADDRESS
    local launch
    for launch in "" "dbus-run-session --"; do
        LAUNCH=$launch
        rm -f "$WORK/book.csv"
        start_program
        click_bestand_inladen
        wait_window "Selecteer een CSV bestand"
        wait_for 5 xdotool windowactivate --sync "$FOUND"
        key Escape
        wait_no_window "Selecteer een CSV bestand"
        commit_one
        click_bestand_opslaan
        choose_file "CSV bestand opslaan" "$WORK/book"
        dismiss_box "Tarnwick 4"
        wait_for 10 test -s "$WORK/book.csv" || fail "no book saved"
        close_main
        wait_program_ended
        local left
        left=$(find "$HOME" -mindepth 1 | head -5)
        [ -z "$left" ] || fail "the program left files under its home folder (${launch:-no session bus}): $left"
    done
}

# A screen reader's view over AT-SPI, on a session bus of the scenario's
# own (the accessibility bus is started from it): the window's role, every
# cell of a 200,000-contact book placed by the table-cell interface, and the
# postcode field edited through the editable-text interface.
scenario_accessibility() {
    /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
        fail "Python's AT-SPI bindings are missing (the test command installs gir1.2-atspi-2.0)"
    command -v dbus-daemon >/dev/null || fail "dbus-daemon is missing (the test command installs it)"
    start_display
    local bus_file="$WORK/bus" rows=200000
    $ORPHAN_GUARD dbus-daemon --session --nofork --print-address=3 3>"$bus_file" >/dev/null 2>&1 &
    PIDS+=($!)
    wait_for 10 test -s "$bus_file" || fail "the session bus did not start"
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$bus_file")
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    awk -v n="$rows" -v header="$HEADER" 'BEGIN {
        printf "%s\r\n", header
        for (r = 0; r < n; r++)
            printf "Voornaam%d,Achternaam%d,Adres%d,Woonplaats%d,,tel%d,mail%d@example.nl\r\n", r, r, r, r, r, r
    }' >"$WORK/book.csv"
    start_program
    click_bestand_inladen
    choose_file "Selecteer een CSV bestand" "$WORK/book.csv"
    wait_no_window "Selecteer een CSV bestand"
    click_aanpassen
    timeout 120 /usr/bin/python3 "$(dirname "$0")/atspi_check.py" "$rows" >"$WORK/atspi.log" 2>&1 ||
        fail "over AT-SPI: $(cat "$WORK/atspi.log")"
}

# window_still WINDOW: whether the window's outer frame stays where it is
# for half a second.
window_still() {
    local before
    before=$(outer_of "$1") && [ -n "$before" ] || return 1
    sleep 0.5
    [ "$(outer_of "$1")" = "$before" ]
}

# placed_at WINDOW WHERE: whether the window's outer frame, its border
# included, stands at its place by the rule (centred, or centred across at
# a third of the screen's height) to the pixel; leaves what it found in
# PLACEMENT.
placed_at() {
    local x y w h want_x want_y frame ax=0 ay=0 aw=1024 ah=768
    frame=$(outer_of "$1") && [ -n "$frame" ] || { PLACEMENT="no frame yet"; return 1; }
    read -r x y w h <<<"$frame"
    # The file dialogs go by the part of the screen that panels leave free.
    if [ "${3:-}" = free ]; then
        read -r ax ay aw ah < <(xprop -root _NET_WORKAREA 2>/dev/null |
            sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
        [ -n "$ah" ] || { ax=0; ay=0; aw=1024; ah=768; }
    fi
    want_x=$((ax + (aw - w) / 2))
    if [ "$2" = centred ]; then want_y=$((ay + (ah - h) / 2)); else want_y=$((ay + (ah - h) / 3)); fi
    PLACEMENT="frame at $x,$y for $w x $h, not $want_x,$want_y"
    [ "$x" -eq "$want_x" ] && [ "$y" -eq "$want_y" ]
}
about_at() { placed_at "$ABOUT" "$1"; }

# The About box under window managers that place, frame and minimize
# windows each their own way: every showing stands where its rule says, and
# a minimized box comes back by itself.
scenario_window_managers() {
    local wm
    for wm in awesome wmaker i3 fvwm matchbox spectrwm; do
        command -v "$( [ "$wm" = matchbox ] && echo matchbox-window-manager || echo "$wm")" >/dev/null ||
            fail "$wm is missing (the test command installs it)"
    done
    local scenario=$SCENARIO
    for wm in ${WINDOW_MANAGERS:-openbox awesome wmaker i3 fvwm matchbox spectrwm}; do
        # Failures and their screenshots name the window manager.
        SCENARIO="$scenario-$wm"
        start_display "$wm"
        (cd "$WORK" && exec $ORPHAN_GUARD "$PROGRAM") >"$WORK/program.log" 2>&1 &
        APP_PID=$!
        PIDS+=("$APP_PID")
        wait_window Velquorn
        MAIN=$FOUND
        # The window is placed again while its frame comes; clicks aim at
        # where it stays.
        wait_for 10 window_still "$MAIN" || fail "the main window kept moving"
        local showing
        for showing in centred third third; do
            # (xdotool's --sync waits forever for a pointer already there, or
            # for an activation a window manager refuses.)
            timeout 5 xdotool windowactivate --sync "$MAIN"
            press_in_window "push button" Over
            wait_window About
            ABOUT=$FOUND
            # Placement follows the frame for a second after the showing.
            sleep 1.2
            wait_for 3 about_at "$showing" || fail "$wm, $showing showing: $PLACEMENT"
            timeout 5 xdotool windowactivate --sync "$ABOUT"
            key Return
            wait_no_window About
        done
        # The file dialogs, at a third of the free screen.
        local dialog
        for dialog in load save; do
            timeout 5 xdotool windowactivate --sync "$MAIN"
            if [ "$dialog" = load ]; then
                press_in_window "push button" "Bestand inladen"
                wait_window "Selecteer een CSV bestand"
            else
                press_in_window "push button" "Bestand opslaan"
                wait_window "CSV bestand opslaan"
            fi
            local box=$FOUND
            sleep 1.2
            wait_for 3 placed_at "$box" third free || fail "$wm, the $dialog dialog: $PLACEMENT"
            timeout 5 xdotool windowactivate --sync "$box"
            key Escape
            wait_no_window "$( [ "$dialog" = load ] && echo 'Selecteer een CSV bestand' || echo 'CSV bestand opslaan')"
        done
        timeout 5 xdotool windowactivate --sync "$MAIN"
        press_in_window "push button" Over
        wait_window About
        ABOUT=$FOUND
        xdotool windowminimize "$ABOUT"
        sleep 0.5
        wait_for 5 sh -c "xprop -id $ABOUT WM_STATE | grep -q 'window state: Normal'" ||
            fail "$wm: the minimized About box stayed minimized"
        find_window About | grep -q . || fail "$wm: the About box is not visible after being minimized"
        SHOT="$ARTIFACTS/window-managers-$wm.png"
        import -window root "$SHOT"
        kill "$APP_PID" "$WM_PID" 2>/dev/null
        wait "$APP_PID" "$WM_PID" 2>/dev/null
        kill "${PIDS[0]}" 2>/dev/null
        wait "${PIDS[0]}" 2>/dev/null
        PIDS=()
    done
    SCENARIO=$scenario
}

"scenario_$SCENARIO"
echo "ok [$SCENARIO]"
