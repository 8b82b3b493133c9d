#error "this system has no such header"
