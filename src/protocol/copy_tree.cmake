# Copies the folder FROM into TO when it exists; the community page may not be
# in the tree yet.
if(EXISTS ${FROM})
  file(COPY ${FROM}/ DESTINATION ${TO})
endif()
