# NEWS (one entry per release, newest first) read at configure time: the
# newest release's date, for the manual pages' dates, and the Debian package's
# changelog, made from the entries.

# Days from 1970-01-01 to the date year-month-day of the Gregorian calendar,
# for years from 1 on (the proleptic calendar's civil-from-days inverse).
function(_reelwright_days_since_epoch year month day out)
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR shifted "${month} + 9")
    else()
        math(EXPR shifted "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
    set(${out} ${days} PARENT_SCOPE)
endfunction()

# reelwright_read_news(<NEWS> <version> <maintainer> <changelog>)
# Fails the configure when NEWS has no release, or when its newest is not
# <version>: a version raised in CMakeLists.txt without its NEWS entry would
# give a package whose changelog says nothing of it. Writes <changelog> in
# Debian's form (only when its text changed, so the build keeps its .gz) and
# sets REELWRIGHT_RELEASE_DATE (2026-12-28) and REELWRIGHT_RELEASE_EPOCH
# (seconds since 1970, midnight UTC of that day) for the newest release.
function(reelwright_read_news news version maintainer changelog)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${news})
    # One list item a line. A list splits at every ";" and not inside "[...]":
    # both stand in for themselves until the text is written.
    file(READ ${news} content)
    string(REPLACE ";" "<semicolon>" content "${content}")
    string(REPLACE "[" "<open>" content "${content}")
    string(REPLACE "]" "<close>" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(weekdays Thu Fri Sat Sun Mon Tue Wed)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

    set(text "")
    set(newest "")
    set(in_release FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^Reelwright ([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
            set(release ${CMAKE_MATCH_1})
            set(date "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
            set(day_text ${CMAKE_MATCH_4})
            # Leading zeros would read as octal in math().
            math(EXPR year "${CMAKE_MATCH_2}")
            string(REGEX REPLACE "^0" "" month "${CMAKE_MATCH_3}")
            string(REGEX REPLACE "^0" "" day "${day_text}")
            _reelwright_days_since_epoch(${year} ${month} ${day} days)
            if(newest STREQUAL "")
                set(newest ${release})
                set(REELWRIGHT_RELEASE_DATE ${date} PARENT_SCOPE)
                math(EXPR epoch "${days} * 86400")
                set(REELWRIGHT_RELEASE_EPOCH ${epoch} PARENT_SCOPE)
            endif()
            if(in_release)
                # The previous release's trailer, and a blank line between entries.
                string(APPEND text "${trailer}\n")
            endif()
            math(EXPR weekday "${days} % 7")
            list(GET weekdays ${weekday} weekday_name)
            math(EXPR month_index "${month} - 1")
            list(GET months ${month_index} month_name)
            # "Mon, 28 Dec 2026 00:00:00 +0000", as RFC 5322 writes a date.
            set(when "${weekday_name}, ${day_text} ${month_name} ${year} 00:00:00 +0000")
            set(trailer "\n -- ${maintainer}  ${when}\n")
            string(APPEND text "reelwright (${release}) unstable; urgency=medium\n\n")
            set(in_release TRUE)
        elseif(in_release AND line MATCHES "^=+$")
            # The heading's underline.
        elseif(in_release AND line MATCHES "^(\\* |  )")
            string(APPEND text "  ${line}\n")
        elseif(in_release AND NOT line STREQUAL "")
            message(FATAL_ERROR
                "${news}: a change starts with \"* \" and goes on indented by two blanks: ${line}")
        endif()
    endforeach()

    if(newest STREQUAL "")
        message(FATAL_ERROR
            "${news} names no release (a line \"Reelwright <version> (<year>-<month>-<day>)\")")
    endif()
    if(NOT newest STREQUAL version)
        message(FATAL_ERROR "The newest release in ${news} is ${newest}, but project() says ${version}: "
            "give the release its entry, or the project its version")
    endif()
    string(APPEND text "${trailer}")
    string(REPLACE "<semicolon>" ";" text "${text}")
    string(REPLACE "<open>" "[" text "${text}")
    string(REPLACE "<close>" "]" text "${text}")
    file(WRITE ${changelog}.new "${text}")
    configure_file(${changelog}.new ${changelog} COPYONLY)
endfunction()
