# ORVU_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# halting on the first report; ORVU_SANITIZE=thread builds with ThreadSanitizer.
if(ORVU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(ORVU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORVU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVU_SANITIZE must be empty, 'address' or 'thread'")
endif()
